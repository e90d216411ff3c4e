#pragma once
// Failures are values: every core operation returns Result<T> or Status.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace zuvo {

struct Error {
  std::string message;  // the whole text a caller shows ("outer: inner" when wrapped)
  int status = 0;       // HTTP status of a store answer (an apiError); 0 for other failures
  std::string code;     // the store's `code` member; "auth" means the token was refused
  bool api = false;     // true when made from a store answer with status >= 400

  const std::string& text() const { return message; }
  bool isAuth() const { return api && code == "auth"; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  Error error;
  error.message = std::move(message);
  return std::unexpected(std::move(error));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// "outer: inner", keeping the inner store fields so callers can still read the code.
inline Error wrap(std::string_view outer, const Error& inner) {
  Error e = inner;
  e.message = std::string(outer) + ": " + inner.message;
  return e;
}

inline Error apiError(int status, std::string code, std::string message) {
  return Error{std::move(message), status, std::move(code), true};
}

}  // namespace zuvo
