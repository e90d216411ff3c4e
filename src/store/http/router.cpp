/*
 * Keeps routes in the order they were added, each with its pattern compiled once. It picks the
 * first route whose method and whole-path pattern fit, then runs it, turning every failure into an
 * error answer.
 */
#include "store/http/router.h"

namespace zuvo::store {

void Router::add(Route route) {
  std::regex pattern(route.pattern);
  routes_.push_back({std::move(route), std::move(pattern)});
}

Router::Found Router::match(Request& request) const {
  const std::string method = request.method == "HEAD" ? "GET" : request.method;
  std::smatch matches;
  for (const Compiled& compiled : routes_) {
    if (compiled.route.method != method ||
        !std::regex_match(request.path, matches, compiled.pattern)) {
      continue;
    }
    request.captures.clear();
    // The loop includes matches[0], so captures[0] is the decoded whole path and the groups follow
    // it; one bad escape anywhere makes the match undecodable.
    for (const auto& match : matches) {
      auto segment = percentDecode(match.str(), false);
      if (!segment) return {&compiled.route, true};
      request.captures.push_back(*segment);
    }
    return {&compiled.route, false};
  }
  return {};
}

void Router::dispatch(const Found& found, const Request& request, Response& response) const {
  try {
    if (!found.route) {
      response.status = 404;
    } else if (found.undecodable) {
      response.status = 400;
    } else {
      found.route->handler(request, response);
    }
  } catch (...) {
    // A throw drops whatever the handler set, headers included, before the 500.
    response = Response();
    response.status = 500;
    if (exceptionHandler) exceptionHandler(request, response, std::current_exception());
  }
  if (response.status >= 400 && response.body.empty() && response.files.empty())
    errorBody(response);
}

}  // namespace zuvo::store
