#pragma once
// The native side's one way of talking to the store server: its address, the signed-in
// person's token, and JSON calls.
//
// Threads: a StoreClient is set up once and then only read; any thread may call it.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/store_client/http.h"

namespace zuvo {

inline constexpr size_t kApiAnswerLimit = 32 * 1024 * 1024;
inline constexpr const char* kCannotConnect = "ต่อเซิร์ฟเวอร์ไม่ได้ เช็คอินเทอร์เน็ตแล้วลองใหม่";

// ZUVO_SERVER when set and not empty, else the build-time default; trailing "/" removed.
std::string baseURL();

// The apiError for an answer with status >= 400.
Error decodeError(long status, std::string_view body);

// An answer kept with its entity tag (the ETag header as sent; empty when there was none).
struct TaggedAnswer {
  std::string text;
  std::string etag;
};

// The signed-in person's token; empty text when signed out.
using TokenSource = std::function<std::string()>;

class StoreClient {
 public:
  StoreClient(std::string server, TokenSource token);

  // The base URL, without a trailing "/".
  const std::string& server() const { return server_; }

  // Adds "Authorization: Bearer <token>" when a token is held.
  void authorize(HttpRequest& request) const;

  // One JSON call through the API client; the answer's bytes as they came.
  Result<std::string> call(const std::string& method, const std::string& path,
                           const std::optional<nlohmann::json>& body) const;
  // The same, sent with the given token (none when empty), so that a caller that reacts to
  // a refused token knows which one was refused.
  Result<std::string> callWithToken(const std::string& token, const std::string& method,
                                    const std::string& path,
                                    const std::optional<nlohmann::json>& body) const;
  // A GET that asks for the answer only when it differs from `kept` (If-None-Match with its
  // tag); when the store says it has not changed (304), `kept` is what comes back.
  Result<TaggedAnswer> getUnlessKept(const std::string& token, const std::string& path,
                                     const std::optional<TaggedAnswer>& kept) const;

 private:
  Result<HttpAnswer> send(const std::string& token, const std::string& method,
                          const std::string& path, const std::optional<nlohmann::json>& body,
                          const std::string& ifNoneMatch) const;

  std::string server_;
  TokenSource token_;
};

}  // namespace zuvo
