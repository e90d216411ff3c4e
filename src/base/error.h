#pragma once
// Failures are values: every operation that can fail returns Result<T> or Status, in the
// launcher and in the store alike.
//
// A failure is passed up with one of two macros, plain standard C++ (no statement
// expressions), so every compiler we target builds them:
//   TRY_ASSIGN(auto rows, database.query(...));  // declares rows, or returns the failure
//   TRY_STATUS(file.close());                     // returns the failure, if any

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace zuvo {

struct Error {
  std::string message;  // the whole text a caller shows ("outer: inner" when wrapped)
  int status = 0;       // HTTP status of a store answer; 0 for other failures
  std::string code;     // the store's `code` member; "auth" means the token was refused
  bool api = false;     // true when it is (or came from) a store answer with status >= 400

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
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

// "outer: inner", keeping the inner store fields so callers can still read the code.
inline Error wrap(std::string_view outer, const Error& inner) {
  Error e = inner;
  e.message = std::string(outer) + ": " + inner.message;
  return e;
}

// A store answer's failure: its status, its code for programs and its text for the person.
inline Error apiError(int status, std::string code, std::string message) {
  return Error{std::move(message), status, std::move(code), true};
}

}  // namespace zuvo

#define ZUVO_JOIN_(a, b) a##b
#define ZUVO_JOIN(a, b) ZUVO_JOIN_(a, b)

// Evaluates the expression; on failure returns its error from the enclosing function, else
// moves its value into the target (a declaration such as `auto x` or an existing variable).
#define TRY_ASSIGN(target, expression)                                          \
  auto ZUVO_JOIN(tryResult_, __LINE__) = (expression);                          \
  if (!ZUVO_JOIN(tryResult_, __LINE__))                                         \
    return std::unexpected(std::move(ZUVO_JOIN(tryResult_, __LINE__)).error()); \
  target = std::move(*ZUVO_JOIN(tryResult_, __LINE__))

// The same for an expression whose value is not needed (or a Status).
#define TRY_STATUS(expression)                                              \
  do {                                                                      \
    auto tryResult_ = (expression);                                         \
    if (!tryResult_) return std::unexpected(std::move(tryResult_).error()); \
  } while (false)
