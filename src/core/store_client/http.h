#pragma once
// A small HTTP client over libcurl. Two shared clients live for the whole process: the API
// client (30-second overall time-out) and the transfer client (no overall time-out, but a
// transfer that stops moving for 60 seconds fails).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zuvo {

// A request body that is read while it is sent, in blocks of the HTTP client's choosing.
// `read` fills at most `room` bytes and gives how many it wrote; fewer than asked only at
// the end. A failure stops the transfer and is returned by send() as it came.
struct HttpBodySource {
  int64_t length = 0;  // declared as the Content-Length
  std::function<Result<size_t>(char* into, size_t room)> read;
};

// Whether an answer that sends the request elsewhere (3xx with Location) is followed, or
// returned as it is.
enum class Redirects { Follow, Refuse };

struct HttpRequest {
  std::string method = "GET";
  Redirects redirects = Redirects::Follow;
  std::stop_token stop;  // when it is set the transfer ends, failing with kTransferStopped
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<HttpBodySource> source;  // instead of `body`, for bodies too large to hold
};

struct HttpAnswer {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  int64_t contentLength = -1;                                // -1 when none was announced
  std::string body;                                          // empty for streamed answers

  // The first header of that name (any case), or empty text.
  std::string header(std::string_view name) const;
};

// Handlers of a streamed answer. onHead runs once, before any body byte; onData for each
// chunk. A failure from either stops the transfer and is returned by stream() as it came.
struct HttpStream {
  std::function<Status(const HttpAnswer& head)> onHead;
  std::function<Status(std::string_view chunk)> onData;
};

// The failure text of a transfer that moved no byte either way for the client's stall limit.
inline constexpr const char* kTransferStalled = "curl: no data moved for too long";
// The failure text of a transfer ended by its request's stop token.
inline constexpr const char* kTransferStopped = "curl: stopped";

// Fails when the request can't be made: a method that isn't an HTTP token ("bad method",
// so no text can add lines to the request) or a URL that doesn't parse ("bad URL: …").
// send() and stream() check this before anything is sent.
Status checkRequest(const HttpRequest& request);

class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds timeout);  // zero: no overall time-out
  ~HttpClient();

  // A transfer that moves no byte either way for this long fails with kTransferStalled;
  // slow transfers that keep moving are never cut. Zero: no limit. Set before transfers.
  void setStallLimit(std::chrono::milliseconds limit) { stallLimit_ = limit; }
  std::chrono::milliseconds stallLimit() const { return stallLimit_.load(); }
  // The certificates (PEM) that this client alone trusts as roots, in place of the build's
  // (trustedRoots()); empty text: the system's own. Set before transfers.
  void setTrustedRoots(std::string pem) { roots_ = std::move(pem); }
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
  std::atomic<std::chrono::milliseconds> stallLimit_{std::chrono::milliseconds(0)};
  std::optional<std::string> roots_;
  Shared* shared_;
};

HttpClient& apiClient();
HttpClient& transferClient();

inline constexpr std::chrono::seconds kTransferStallLimit{60};

}  // namespace zuvo
