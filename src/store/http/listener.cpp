/*
 * Runs the accept loop and the I/O threads on one io_context, and keeps the connection counts that
 * admission and shutdown share under `connectionsMutex`. Each accepted socket is either counted in
 * by admit() and started, or answered 503 and closed; leave() counts it out again. stop() runs on
 * the loop, which ends there or at the last leave(), and that lets run() return.
 */
#include "base/log.h"
#include "store/http/server_state.h"

namespace zuvo::store {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// An exception escaping a connection's handler (out of memory) costs that connection only.
void runGuarded(asio::io_context& io) {
  // A throw out of run() is logged and run() is entered again; only a normal end returns.
  while (true) {
    try {
      io.run();
      return;
    } catch (const std::exception& thrown) {
      logLine(std::string("error: connection: ") + thrown.what());
    }
  }
}

}  // namespace

bool HttpServer::Impl::admit(const std::string& peer) {
  // A trusted proxy skips the per-peer check but still counts toward the server-wide limit.
  bool proxy = std::find(limits.trustedProxies.begin(), limits.trustedProxies.end(), peer) !=
               limits.trustedProxies.end();
  std::lock_guard lock(connectionsMutex);
  if (connections >= limits.connections || (!proxy && perPeer[peer] >= limits.connectionsPerPeer)) {
    // The check above uses operator[], which inserts a zero entry for a new peer; erasing it keeps
    // refused peers from growing the map.
    if (perPeer[peer] == 0) perPeer.erase(peer);
    return false;
  }
  connections++;
  perPeer[peer]++;
  return true;
}

void HttpServer::Impl::leave(const std::string& peer) {
  std::lock_guard lock(connectionsMutex);
  connections--;
  if (--perPeer[peer] == 0) perPeer.erase(peer);
  // During stop, the last connection to leave ends the loop, because the work guard in run() would
  // otherwise keep it running.
  if (connections == 0 && stopping) io.stop();
}

void HttpServer::Impl::accept() {
  acceptor.async_accept(asio::make_strand(io), [this](error_code error, tcp::socket socket) {
    // A closed acceptor or a stop ends the loop here, because no further accept is posted.
    if (error == asio::error::operation_aborted || stopping) return;
    if (!error) {
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto endpoint = socket.remote_endpoint(ignored);
      // Every peer whose address can't be read or made canonical shares the "?" key, and so one
      // per-peer count.
      std::string peer = ignored ? std::string("?")
                                 : canonicalAddress(endpoint.address().to_string()).value_or("?");
      if (admit(peer)) {
        auto session = http_detail::startConnection(*this, std::move(socket), peer);
        std::lock_guard lock(connectionsMutex);
        sessions.remove_if([](const auto& held) { return held.expired(); });
        sessions.push_back(session);
      } else {
        // Refused at once rather than left waiting in the queue.
        static const std::string busy =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 2\r\n"
            "Connection: close\r\n\r\n";
        socket.non_blocking(true, ignored);
        // This is one non-blocking write with its errors ignored, so the 503 goes out only as far
        // as the socket takes it at once.
        socket.write_some(asio::buffer(busy), ignored);
        socket.close(ignored);
      }
    }
    accept();
  });
}

HttpServer::HttpServer(const Router& router, ServerLimits limits)
    : impl_(std::make_unique<Impl>(router, limits)) {}

HttpServer::~HttpServer() = default;

std::expected<int, std::string> HttpServer::bind(const std::string& host, int port) {
  error_code error;
  auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, error);
  if (error) return std::unexpected("bad address " + host);
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(impl_->limits.backlog, error);
  if (error) return std::unexpected(error.message());
  // Gives the port actually bound, so port 0 reports the one the system picked.
  return acceptor.local_endpoint().port();
}

void HttpServer::run() {
  // Once the acceptor is closed at stop, a connection whose request is with a worker has no
  // operation pending on `io`; without this, `io` would run out of work and end before that
  // answer is written. `io` ends when the last connection leaves (see leave()).
  auto running = asio::make_work_guard(impl_->io);
  impl_->accept();
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread runs the loop too: ioThreads 2 gives one extra thread.
  for (unsigned i = 1; i < impl_->limits.ioThreads; i++) {
    threads.emplace_back([this] { runGuarded(impl_->io); });
  }
  runGuarded(impl_->io);
  for (auto& thread : threads) thread.join();
}

void HttpServer::stop() {
  asio::post(impl_->io, [impl = impl_.get()] {
    impl->stopping = true;
    error_code ignored;
    impl->acceptor.close(ignored);
    std::vector<std::shared_ptr<http_detail::Connection>> open;
    {
      std::lock_guard lock(impl->connectionsMutex);
      // With no connections open nothing would call leave(), so the loop is stopped here.
      if (impl->connections == 0) impl->io.stop();
      for (auto& held : impl->sessions) {
        if (auto session = held.lock()) open.push_back(std::move(session));
      }
    }
    // Strong references are taken under the lock and used only after it is released.
    for (auto& session : open) http_detail::closeIfIdle(session);
  });
}

}  // namespace zuvo::store
