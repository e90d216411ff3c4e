#pragma once
// The HTTP side of a route: who is asking, the JSON body, and the answer. Route handlers
// return the JSON to send, or a failure that becomes {"error", "code"} with its status.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/json_members.h"
#include "store/http/server.h"
#include "store/shop/users.h"
#include "store/store.h"

namespace zuvo::store {

using json = nlohmann::json;

class Exchange {
 public:
  Exchange(Store& store, const Request& request, Response& response)
      : store(store), request(request), response(response) {}

  Store& store;
  const Request& request;
  Response& response;

  // The signed-in user; 401 "auth" without a valid token.
  Result<User> user();
  // The signed-in admin; 401 without a token, 403 for anyone else.
  Result<User> admin();
  // The user when a token is sent; none without one; 401 for a bad one.
  Result<std::optional<User>> optionalUser();
  // The bearer token as sent, or empty.
  std::string token() const;
  // The body as a JSON object; 400 otherwise.
  Result<json> body() const;
  // The n-th capture of the route's pattern.
  std::string capture(size_t index) const;
  // The base URL that the caller used to reach us ("http://host:port").
  std::string baseURL() const;

 private:
  Result<std::optional<User>> lookUpUser() const;
  // Who signed in is asked once per request, by the route's access rule and its handler.
  std::optional<Result<std::optional<User>>> signedIn_;
};

// Returned by a handler that has written its own answer (a picture, a file, a page).
inline json answered() {
  return json(json::value_t::discarded);
}

// Writes a handler's result as the answer: its JSON, or the failure with its status.
void respond(Exchange& exchange, const Result<json>& result);

// Error answers for unknown paths, oversize bodies and thrown exceptions; request log.
void installServerHooks(Router& server);

}  // namespace zuvo::store
