#pragma once
// The store's HTTP/1.1 server: an accept loop of our own on Boost.Asio with Boost.Beast's
// parser, so that every limit a hostile client could lean on is ours to set. Connections
// are read and written by a small I/O pool without holding a worker; only a request whose
// head and body have fully arrived reaches a worker thread. The listener is
// listener.cpp, a connection's life connection.cpp, routing router.h.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/http/message.h"
#include "store/http/router.h"

namespace zuvo::store {

struct ServerLimits {
  size_t headerBytes = 16 * 1024;  // request line and headers together
  // From a request's first byte until its head and a small body have arrived; a client that
  // trickles bytes gains nothing by it.
  std::chrono::seconds requestDeadline{10};
  // The same for a body larger than `smallBody` (pictures, slips, build parts).
  std::chrono::seconds largeBodyDeadline{180};
  size_t smallBody = 64 * 1024;
  // Bytes of large bodies being received at once, over all connections.
  size_t largeBodyBudget = 160 * 1024 * 1024;
  std::chrono::seconds keepAliveIdle{5};  // between requests on one connection
  std::chrono::seconds writeStall{30};    // longest wait for the peer to take more bytes
  unsigned keepAliveRequests = 1000;
  size_t connections = 2048;        // held open at once; more are answered 503 and closed
  size_t connectionsPerPeer = 512;  // from one address
  int backlog = 1024;
  unsigned ioThreads = 2;
  unsigned workers = 16;
  size_t workerQueue = 1024;
  // A request that waited longer than this for a worker is answered busy instead: its
  // client would soon give up on it anyway.
  std::chrono::seconds longestWait{20};
  std::chrono::seconds longestPasswordWait{8};
  // Requests that hash passwords get their own few threads, so a flood of them can only
  // queue behind each other; more than the queue holds are refused at once.
  unsigned passwordWorkers = 3;
  size_t passwordQueue = 64;
  // Routes that never wait on the database (Route::withoutDatabase) get their own few
  // threads, so that they keep answering while every worker waits on a database that has
  // stopped answering.
  unsigned quickWorkers = 2;
  size_t quickQueue = 256;
  // Reverse proxies (their addresses as they connect) whose X-Forwarded-For names the client:
  // the right-most address there that is not itself a trusted proxy. Nobody else's header
  // counts. A trusted proxy is held only to the server-wide connection limit.
  std::vector<std::string> trustedProxies;
};

// The client's address for a request from `peer`: the peer itself, unless it is a trusted
// proxy that forwarded a usable address (see ServerLimits::trustedProxies).
std::string clientAddress(const std::string& peer, const std::string& forwardedFor,
                          const std::vector<std::string>& trustedProxies);
// The canonical text of an IP address, or nothing when the text is not one.
std::optional<std::string> canonicalAddress(std::string_view text);

class HttpServer {
 public:
  HttpServer(const Router& router, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Port 0 picks a free port; gives the port listened on.
  std::expected<int, std::string> bind(const std::string& host, int port);
  // Serves until stop(); requests under way are finished first.
  void run();
  // Safe from any thread.
  void stop();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuvo::store
