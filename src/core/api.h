#pragma once
// The native side's one way of talking JSON to the store server.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/http.h"

namespace zuvo {

class App;

inline constexpr size_t kApiAnswerLimit = 32 * 1024 * 1024;
inline constexpr const char* kCannotConnect = "ต่อเซิร์ฟเวอร์ไม่ได้ เช็คอินเทอร์เน็ตแล้วลองใหม่";

// ZUVO_SERVER when set and not empty, else the build-time default; trailing "/" removed.
std::string baseURL();

// Adds "Authorization: Bearer <token>" when a token is held.
void authorize(App& app, HttpRequest& request);

// The apiError for an answer with status >= 400.
Error decodeError(long status, std::string_view body);

// One JSON call through the API client; the answer's bytes as they came.
Result<std::string> call(App& app, const std::string& method, const std::string& path,
                         const std::optional<nlohmann::json>& body);

}  // namespace zuvo
