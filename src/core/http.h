#pragma once
// A small HTTP client over libcurl. Two shared clients live for the whole process: the API
// client (30-second overall time-out) and the transfer client (no time-out).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace zuvo {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpAnswer {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  int64_t contentLength = -1;                                // -1 when none was announced
  std::string body;                                          // empty for streamed answers

  // The first header of that name (any case), or empty text.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

// Handlers of a streamed answer. onHead runs once, before any body byte; onData for each
// chunk. A failure from either stops the transfer and is returned by stream() as it came.
struct HttpStream {
  std::function<Status(const HttpAnswer& head)> onHead;
  std::function<Status(std::string_view chunk)> onData;
};

class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds timeout);  // zero: no overall time-out
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and keeps at most bodyLimit bytes of the answer; the rest is left
  // unread and the answer is cut there without a failure. Fails only when the request
  // can't be sent or its answer can't be read (curl's text).
  Result<HttpAnswer> send(const HttpRequest& request, size_t bodyLimit);
  Result<HttpAnswer> stream(const HttpRequest& request, const HttpStream& handlers);

 private:
  struct Shared;
  std::chrono::milliseconds timeout_;
  Shared* shared_;
};

HttpClient& apiClient();
HttpClient& transferClient();

}  // namespace zuvo
