/*
 * Builds every call to the store server: it picks the base address, adds the bearer token, sends
 * JSON through the shared API client and turns error answers into apiError values. call and
 * callWithToken both go through send. send serialises the body, adds headers, checks the request,
 * then adds the token and maps any status of 400 or more through decodeError. getUnlessKept uses
 * send's If-None-Match header to hand back the kept answer when the server replies 304.
 */
#include "core/store_client/api.h"

#include <algorithm>
#include <cstdlib>

#include "base/json_members.h"
#include "core/settings.h"

namespace zuvo {

using nlohmann::json;

std::string baseURL() {
  const char* fromEnvironment = std::getenv("ZUVO_SERVER");
  // An environment value that is set but empty falls back to the build-time address, so an empty
  // ZUVO_SERVER cannot blank out the server.
  std::string url = fromEnvironment && *fromEnvironment ? fromEnvironment : settings::serverURL;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

StoreClient::StoreClient(std::string server, TokenSource token)
    : server_(std::move(server)), token_(std::move(token)) {}

namespace {
void addToken(HttpRequest& request, const std::string& token) {
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
}
}  // namespace

void StoreClient::authorize(HttpRequest& request) const {
  // An empty TokenSource and a signed-out empty token both leave the request without an
  // Authorization header.
  addToken(request, token_ ? token_() : std::string());
}

Error decodeError(long status, std::string_view body) {
  std::string message;
  std::string code;
  json decoded = parseOutsideJson(body);
  // Both members must be text (or absent); anything else counts as an unreadable answer.
  auto textOrAbsent = [&](const char* key) {
    auto member = decoded.find(key);
    return member == decoded.end() || member->is_string();
  };
  // A body that is not an object, or that has a non-text "error" or "code", leaves message empty.
  // For example, a 502 with an HTML body gets the fallback text with "(502)" and an empty code.
  if (decoded.is_object() && textOrAbsent("error") && textOrAbsent("code")) {
    message = decoded.value("error", "");
    code = decoded.value("code", "");
  }
  if (message.empty()) message = "เซิร์ฟเวอร์ตอบผิดพลาด (" + std::to_string(status) + ")";
  return apiError(static_cast<int>(status), code, message);
}

Result<std::string> StoreClient::call(const std::string& method, const std::string& path,
                                      const std::optional<json>& body) const {
  return callWithToken(token_ ? token_() : std::string(), method, path, body);
}

Result<HttpAnswer> StoreClient::send(const std::string& token, const std::string& method,
                                     const std::string& path, const std::optional<json>& body,
                                     const std::string& ifNoneMatch) const {
  HttpRequest request;
  request.method = method;
  request.url = server_ + path;
  if (body) {
    // dump can throw, for example on strings that are not valid UTF-8, so this is reported as a
    // failed Result instead.
    try {
      request.body = body->dump();
    } catch (const json::exception& e) {
      return fail(e.what());
    }
    request.headers.emplace_back("Content-Type", "application/json");
  }
  if (!ifNoneMatch.empty()) request.headers.emplace_back("If-None-Match", ifNoneMatch);
  // A bad method or URL returns here, before any network activity.
  if (auto valid = checkRequest(request); !valid) return std::unexpected(valid.error());
  addToken(request, token);
  // An answer longer than kApiAnswerLimit is cut at that size by the client and still comes back
  // as a success, truncated.
  auto answer = apiClient().send(request, kApiAnswerLimit);
  // Every transport failure is reported as the same cannot-connect message, without curl's detail.
  if (!answer) return fail(kCannotConnect);
  if (answer->status >= 400) return std::unexpected(decodeError(answer->status, answer->body));
  return answer;
}

Result<std::string> StoreClient::callWithToken(const std::string& token, const std::string& method,
                                               const std::string& path,
                                               const std::optional<json>& body) const {
  TRY_ASSIGN(HttpAnswer answer, send(token, method, path, body, ""));
  return std::move(answer.body);
}

Result<TaggedAnswer> StoreClient::getUnlessKept(const std::string& token, const std::string& path,
                                                const std::optional<TaggedAnswer>& kept) const {
  bool tagged = kept && !kept->etag.empty();
  TRY_ASSIGN(HttpAnswer answer, send(token, "GET", path, std::nullopt, tagged ? kept->etag : ""));
  // The 304 is honoured only when a tag was sent; an untagged 304 falls through with its empty
  // body.
  if (answer.status == 304 && tagged) return *kept;
  return TaggedAnswer{std::move(answer.body), answer.header("ETag")};
}

}  // namespace zuvo
