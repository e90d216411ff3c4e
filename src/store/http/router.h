#pragma once
// Finds the route for a request and runs it. The routes themselves, with who may call each
// and how large a body each takes, are filled in by the program above (the store's one
// table, routes/route_table.cpp). Safe from any thread once filled in.

#include <cstddef>
#include <exception>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "store/http/message.h"

namespace zuvo::store {

using RouteFunction = std::function<void(const Request&, Response&)>;

constexpr size_t smallBodyLimit = 64 * 1024;

struct Route {
  std::string method;   // GET also answers HEAD
  std::string pattern;  // the whole path; captures are percent-decoded
  RouteFunction handler;
  size_t bodyLimit = smallBodyLimit;  // over it the answer is 413
  // Asked on a worker before a body larger than the small limit is taken in: 0 when the
  // sender may send one, else the status to refuse with (401, 403).
  std::function<int(const Request&)> largeBodyRefusal;
  // The handler runs as soon as the sender is admitted and reads the body as it arrives
  // (Request::bodyStream), instead of after the whole body is in memory.
  bool streamsBody = false;
  // Set on routes that hash passwords, which are served by the password workers. Asked on an
  // ordinary worker before the request queues for them: false when it will hash nothing (its
  // sign-in is gone, its guesser is locked out), so it is answered there and leaves the
  // password threads to work that needs them.
  std::function<bool(const Request&)> needsPasswordWork;
  // Answered from memory or disk, never waiting on the database: served by threads of its
  // own, which a database that stopped answering can't take.
  bool withoutDatabase = false;
};

class Router {
 public:
  void add(Route route);

  struct Found {
    const Route* route = nullptr;  // null: no route takes the path
    bool undecodable = false;      // a route matched, but a capture is not valid percent-encoding
  };
  // The route for the request (HEAD as GET), its captures filled in.
  Found match(Request& request) const;
  // Runs the route found (none: 404, undecodable: 400); never throws.
  void dispatch(const Found& found, const Request& request, Response& response) const;

  // Fills the body of an error answer that has none (404, 413, ...).
  std::function<void(Response&)> errorBody = [](Response&) {};
  std::function<void(const Request&, Response&, std::exception_ptr)> exceptionHandler;
  std::function<void(const Request&, const Response&)> logger;

 private:
  struct Compiled {
    Route route;
    std::regex pattern;
  };
  std::vector<Compiled> routes_;
};

}  // namespace zuvo::store
