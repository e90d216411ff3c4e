#include "core/api.h"

#include <cstdlib>

#include "core/app.h"
#include "core/settings.h"

namespace zuvo {

using nlohmann::json;

std::string baseURL() {
  const char* fromEnvironment = std::getenv("ZUVO_SERVER");
  std::string url = fromEnvironment && *fromEnvironment ? fromEnvironment : settings::serverURL;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

void authorize(App& app, HttpRequest& request) {
  std::string token = app.token();
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
}

Error decodeError(long status, std::string_view body) {
  std::string message;
  std::string code;
  json decoded = json::parse(body, nullptr, false);
  if (decoded.is_object()) {
    auto text = [&](const char* key) {
      auto member = decoded.find(key);
      return member != decoded.end() && member->is_string() ? member->get<std::string>()
                                                            : std::string();
    };
    message = text("error");
    code = text("code");
  }
  if (message.empty()) message = "เซิร์ฟเวอร์ตอบผิดพลาด (" + std::to_string(status) + ")";
  return apiError(static_cast<int>(status), code, message);
}

Result<std::string> call(App& app, const std::string& method, const std::string& path,
                         const std::optional<json>& body) {
  HttpRequest request;
  request.method = method;
  request.url = baseURL() + path;
  if (body) {
    try {
      request.body = body->dump();
    } catch (const json::exception& e) {
      return fail(e.what());
    }
    request.headers.emplace_back("Content-Type", "application/json");
  }
  authorize(app, request);
  auto answer = apiClient().send(request, kApiAnswerLimit);
  if (!answer) return fail(kCannotConnect);
  if (answer->status < 400) return std::move(answer->body);
  return std::unexpected(decodeError(answer->status, answer->body));
}

Result<RawJson> App::Request(const std::string& method, const std::string& path,
                             const json& body) {
  if (path.size() < 5 || !path.starts_with("/api/")) return fail("bad path");
  std::optional<json> sent;
  if (!body.is_null()) sent = body;
  auto answer = call(*this, method, path, sent);
  if (!answer) {
    if (answer.error().isAuth()) setToken("");
    return std::unexpected(answer.error());
  }
  return RawJson{std::move(*answer)};
}

}  // namespace zuvo
