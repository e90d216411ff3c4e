#pragma once
// The store's few requests to an OpenID provider (discovery, keys, code exchange) over
// libcurl: bounded in time and size, no redirects, TLS checked. Safe from any thread once
// startHttpClient has run.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvo::store::oidc {

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::string cacheControl;  // the Cache-Control header as sent, or empty
};

// libcurl's process-wide set-up; call once from the main thread before any request.
bool startHttpClient();

// A failure is a short English reason (no connection, time-out, too large).
std::expected<HttpAnswer, std::string> httpGet(const std::string& url);
// POSTs the fields as application/x-www-form-urlencoded; `basicAuth` is "user:password"
// already encoded as the scheme wants, or empty.
std::expected<HttpAnswer, std::string> httpPostForm(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
    const std::string& basicAuth);

// Percent-encodes everything but RFC 3986's unreserved characters.
std::string urlEncode(std::string_view text);
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

// max-age of a Cache-Control header, in seconds: 0 for no-store or no-cache, none when the
// header says nothing of it.
std::optional<int64_t> maxAgeSeconds(std::string_view cacheControl);

// https, or plain http to a loopback address (a provider on this machine, as in tests).
bool isProviderURL(std::string_view url);

}  // namespace zuvo::store::oidc
