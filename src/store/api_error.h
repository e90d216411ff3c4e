#pragma once
// The failure of a store request: an HTTP status, a short code for programs and a Thai
// message for the person.

#include <expected>
#include <string>

namespace zuvo::store {

struct ApiError {
  int status = 500;
  std::string code;
  std::string message;
};

template <typename T>
using Result = std::expected<T, ApiError>;

inline std::unexpected<ApiError> fail(int status, std::string code, std::string message) {
  return std::unexpected(ApiError{status, std::move(code), std::move(message)});
}

inline std::unexpected<ApiError> badRequest(std::string message) {
  return fail(400, "bad_request", std::move(message));
}
inline std::unexpected<ApiError> notFound(std::string message) {
  return fail(404, "not_found", std::move(message));
}
// Too many failed password checks for the account or from the peer.
inline std::unexpected<ApiError> tooManyTries() {
  return fail(429, "too_many", "ใส่รหัสผ่านผิดหลายครั้งเกินไป รอ 15 นาทีแล้วลองใหม่");
}
// Something on our side broke; the detail goes to the log, not to the person.
std::unexpected<ApiError> serverFault(std::string_view detail);

}  // namespace zuvo::store

// Propagates a failure: `auto x = TRY(f());` returns f's error from the enclosing function.
#define TRY(expression)                                            \
  ({                                                               \
    auto _try_result = (expression);                               \
    if (!_try_result) return std::unexpected(_try_result.error()); \
    std::move(*_try_result);                                       \
  })

// The same for operations that give nothing on success.
#define TRY_VOID(expression)                                       \
  do {                                                             \
    auto _try_result = (expression);                               \
    if (!_try_result) return std::unexpected(_try_result.error()); \
  } while (false)
