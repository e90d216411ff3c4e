/*
 * Sends JSON requests to the store server and returns the answer's bytes or an Error. call builds
 * the URL from baseURL, serialises the body, checks the request, then adds the bearer token.
 * Answers with a status below 400 are passed through, and others go to decodeError. App::Request
 * first checks that the path stays under /api/, and drops the stored token on an authentication
 * error.
 */
#include "core/api.h"

#include <algorithm>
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

// The parse is called with exceptions off, so an unparsable body yields a non-object and falls
// back to a message built from the status alone.
Error decodeError(long status, std::string_view body) {
  std::string message;
  std::string code;
  json decoded = json::parse(body, nullptr, false);
  // Both members must be text (or absent); anything else counts as an unreadable answer.
  auto textOrAbsent = [&](const char* key) {
    auto member = decoded.find(key);
    return member == decoded.end() || member->is_string();
  };
  if (decoded.is_object() && textOrAbsent("error") && textOrAbsent("code")) {
    message = decoded.value("error", "");
    code = decoded.value("code", "");
  }
  if (message.empty()) message = "เซิร์ฟเวอร์ตอบผิดพลาด (" + std::to_string(status) + ")";
  return apiError(static_cast<int>(status), code, message);
}

// dump can throw on strings that aren't valid UTF-8, and that becomes a failure. The token is
// added only after checkRequest passes. Statuses below 400, including 3xx, count as success.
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
  if (auto valid = checkRequest(request); !valid) return std::unexpected(valid.error());
  authorize(app, request);
  auto answer = apiClient().send(request, kApiAnswerLimit);
  if (!answer) return fail(kCannotConnect);
  if (answer->status < 400) return std::move(answer->body);
  return std::unexpected(decodeError(answer->status, answer->body));
}

namespace {

// A path that stays below "/api/" as sent: libcurl removes "." and ".." segments (also
// percent-encoded ones) before sending, so a path holding any is refused.
bool inApi(std::string_view path) {
  if (path.size() < 5 || !path.starts_with("/api/")) return false;
  path = path.substr(0, path.find_first_of("?#"));
  // The segments begin after the leading "/". "/api/a/%2E%2e/b" decodes one segment to "..", so
  // the path is refused.
  for (size_t start = 1; start <= path.size();) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string segment;
    for (size_t i = start; i < end; i++) {
      bool encodedDot = path[i] == '%' && i + 2 < end && path[i + 1] == '2' &&
                        (path[i + 2] == 'e' || path[i + 2] == 'E');
      segment += encodedDot ? '.' : path[i];
      if (encodedDot) i += 2;
    }
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// A null body sends no body and no Content-Type.
Result<RawJson> App::Request(const std::string& method, const std::string& path,
                             const json& body) {
  if (!inApi(path)) return fail("bad path");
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
