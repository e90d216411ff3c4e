/*
 * Handles the small part of HTTP the loopback listener uses: telling when a request head is
 * complete, taking the target of a GET, and building a 200 page after which the connection closes.
 */
#include "platform/loopback_request.h"

namespace zuvo::platform {

bool requestHeadDone(std::string_view head) {
  return head.find("\r\n\r\n") != std::string_view::npos || head.size() >= kLongestRequestHead;
}

std::optional<std::string> getTarget(std::string_view head) {
  if (!head.starts_with("GET ")) return std::nullopt;
  // The search starts just after "GET "; for example, "GET /cb?x=1 HTTP/1.1" gives "/cb?x=1", and
  // a head with no second space gives nothing.
  size_t end = head.find(' ', 4);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(head.substr(4, end - 4));
}

std::string pageResponse(std::string_view page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
         "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\n\r\n" + std::string(page);
}

}  // namespace zuvo::platform
