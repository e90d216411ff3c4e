/*
 * Works out who is asking from the Authorization bearer token, parses the JSON body under a
 * nesting limit, and turns handler results and router-level failures into answers of one JSON
 * error shape. optionalUser caches its lookup in signedIn_, so user() and admin(), which are built
 * on it, reach the user store at most once per Exchange, even when both a route's access rule and
 * its handler ask. respond writes a success as no-store JSON, or a failure through sendError as
 * {"error", "code"}. installServerHooks gives the router that same shape for statuses it sets
 * itself and for thrown exceptions, and adds a one-line request log.
 */
#include "store/routes/exchange.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "base/files.h"
#include "base/log.h"
#include "store/shop/text.h"

namespace zuvo::store {

namespace {

// No body of ours nests deeper than a few levels; a deep one would only cost memory.
constexpr int deepestNesting = 32;

// The one 401 "auth" failure shared by an unknown token, an Authorization header with no usable
// token, and the router's own 401s, so a client sees all of them alike.
std::unexpected<Error> authError() {
  return fail(401, "auth", "กรุณาเข้าสู่ระบบใหม่อีกครั้ง");
}

}  // namespace

std::string Exchange::token() const {
  std::string header = request.headerValue("Authorization");
  const std::string prefix = "Bearer ";
  // The scheme match is case-sensitive, so "bearer abc" yields empty. A header of just "Bearer "
  // (size equal to the prefix) also yields empty. trim can still empty the result, for example
  // "Bearer    ".
  if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) return "";
  return trim(header.substr(prefix.size()));
}

Result<std::optional<User>> Exchange::optionalUser() {
  // The whole Result is cached, failures included, so a 401 or a store error is not retried later
  // in the same request.
  if (!signedIn_) signedIn_ = lookUpUser();
  return *signedIn_;
}

Result<std::optional<User>> Exchange::lookUpUser() const {
  std::string sent = token();
  if (sent.empty()) {
    // A header that is present but gives no token (another scheme, or blank) is refused with 401
    // rather than treated as anonymous.
    if (request.hasHeader("Authorization")) return authError();
    return std::optional<User>();
  }
  // A store failure propagates unchanged; only a token that matches no user becomes 401.
  TRY_ASSIGN(auto found, findUserByToken(store, sent));
  if (!found) return authError();
  return found;
}

Result<User> Exchange::user() {
  TRY_ASSIGN(auto found, optionalUser());
  if (!found) return authError();
  return *found;
}

Result<User> Exchange::admin() {
  TRY_ASSIGN(User found, user());
  if (!found.isAdmin()) return fail(403, "forbidden", "เฉพาะแอดมินของร้านเท่านั้น");
  return found;
}

Result<json> Exchange::body() const {
  // Depth is checked before parsing, so an over-deep body is refused before the parser builds it.
  // parse with exceptions off returns a discarded value on bad syntax instead of throwing; a
  // top-level array or scalar is refused as well.
  if (!jsonNestingWithin(request.body, deepestNesting)) return badRequest("ข้อมูลที่ส่งมาซ้อนกันลึกเกินไป");
  json parsed = json::parse(request.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return badRequest("ข้อมูลที่ส่งมาไม่ถูกต้อง");
  }
  return parsed;
}

std::string Exchange::capture(size_t index) const {
  // An out-of-range index gives an empty string instead of throwing; callers such as orderId then
  // treat it as not found.
  if (index >= request.captures.size()) return "";
  return request.captures[index];
}

std::string Exchange::baseURL() const {
  std::string host = request.headerValue("Host");
  // Host is kept only when it is non-empty, at most 255 characters, and made only of letters,
  // digits and ". - : [ ]". For example, "shop.local:8080" is kept, while "a b" or an empty Host
  // falls back to options.host plus ":" plus options.port.
  bool clean = !host.empty() && host.size() <= 255;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) clean = false;
  }
  if (!clean) host = store.options.host + ":" + std::to_string(store.options.port);
  return "http://" + host;
}

namespace {

void sendError(Response& response, const Error& error) {
  // An error carrying status 0 or a negative status goes out as 500.
  response.status = error.status > 0 ? error.status : 500;
  // Unavailable for now (the database, say): a client may try again shortly.
  if (response.status == 503) response.setHeader("Retry-After", "5");
  json body = {{"error", error.message}, {"code", error.code}};
  response.setContent(body.dump(), "application/json; charset=utf-8");
}

}  // namespace

void respond(Exchange& exchange, const Result<json>& result) {
  if (!result) {
    sendError(exchange.response, result.error());
    return;
  }
  // A discarded value is the answered() marker: the handler has already written the response, so
  // nothing here overwrites it.
  if (result->is_discarded()) return;
  exchange.response.setHeader("Cache-Control", "no-store");
  exchange.response.setContent(result->dump(), "application/json; charset=utf-8");
}

void installServerHooks(Router& server) {
  // Replaces the body by status with the same {"error", "code"} shape that handler failures use.
  // In the default branch, statuses below 400 keep their body.
  server.errorBody = [](Response& response) {
    switch (response.status) {
      case 401:
        sendError(response, authError().error());
        break;
      case 403:
        sendError(response, apiError(403, "forbidden", "เฉพาะแอดมินของร้านเท่านั้น"));
        break;
      case 404:
        sendError(response, apiError(404, "not_found", "ไม่พบสิ่งที่ขอ"));
        break;
      case 413:
        sendError(response, apiError(413, "too_large", "ข้อมูลที่ส่งมาใหญ่เกินไป"));
        break;
      case 431:
        sendError(response, apiError(431, "too_large", "ส่วนหัวของคำขอใหญ่เกินไป"));
        break;
      case 400:
        sendError(response, apiError(400, "bad_request", "คำขอไม่ถูกต้อง"));
        break;
      case 429:
      case 503:
        sendError(response,
                  apiError(response.status, "busy", "เซิร์ฟเวอร์มีงานมากเกินไป รอสักครู่แล้วลองใหม่"));
        break;
      default:
        if (response.status >= 400) {
          sendError(response, apiError(response.status, "error", "เกิดข้อผิดพลาด ลองใหม่อีกครั้ง"));
        }
    }
  };
  // The exception is rethrown only to read what(); a non-std exception, or a null pointer, leaves
  // "unknown". The detail goes to the log only, and the client gets the generic 500.
  server.exceptionHandler = [](const Request& request, Response& response, std::exception_ptr e) {
    std::string what = "unknown";
    try {
      if (e) std::rethrow_exception(e);
    } catch (const std::exception& thrown) {
      what = thrown.what();
    } catch (...) {
    }
    logLine("error: " + request.method + " " + request.path + ": " + what);
    sendError(response, apiError(500, "server", "เซิร์ฟเวอร์ขัดข้อง ลองใหม่อีกครั้ง"));
  };
  // One line per request; never the query, headers or body, which may carry secrets.
  server.logger = [](const Request& request, const Response& response) {
    // The path as sent (never decoded) and the client's address; the log line escapes both.
    logLine(request.method + " " + request.path + " " + std::to_string(response.status) + " " +
            request.remoteAddress);
  };
}

}  // namespace zuvo::store
