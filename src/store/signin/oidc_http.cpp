/*
 * Sends the store's GET and form-POST requests through libcurl's easy interface, and builds form
 * bodies and checks provider addresses. Each request makes its own handle, owned by a unique_ptr
 * so every return path frees it. perform then sets the common limits, streams the body into a
 * Collected through collectBody, keeps the Cache-Control header through collectHeader, and reads
 * the status only after a transfer that succeeded. Requests share no state, so apart from
 * startHttpClient running first, calls need no order.
 */
#include "store/signin/oidc_http.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "base/text.h"

namespace zuvo::store::oidc {

namespace {

constexpr long connectTimeoutMs = 5000;
constexpr long totalTimeoutMs = 10000;
constexpr size_t largestAnswer = 1024 * 1024;  // discovery and key documents are a few KiB

struct EasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// The answer being filled, plus a mark that tells a size abort from any other libcurl failure,
// since both make the transfer end with an error code.
struct Collected {
  HttpAnswer answer;
  bool tooLarge = false;
};

// The check is on the running total over all pieces libcurl hands in, so a 1,048,577-byte body
// fails on whichever piece crosses the cap, even though earlier pieces were kept.
size_t collectBody(char* data, size_t size, size_t count, void* target) {
  auto* collected = static_cast<Collected*>(target);
  size_t bytes = size * count;
  if (collected->answer.body.size() + bytes > largestAnswer) {
    collected->tooLarge = true;
    return 0;  // ends the transfer
  }
  collected->answer.body.append(data, bytes);
  return bytes;
}

// `prefix` must already be lower case, since only the text's side is lowered: "Cache-Control:" as
// a prefix would never match.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && asciiLower(text.substr(0, prefix.size())) == prefix;
}

// Called once per header line, its CR LF still attached; a repeated Cache-Control line replaces
// the earlier one rather than joining it.
size_t collectHeader(char* data, size_t size, size_t count, void* target) {
  auto* collected = static_cast<Collected*>(target);
  std::string_view line(data, size * count);
  // Each answer (a 100 Continue included) starts its headers anew.
  if (startsWithNoCase(line, "http/")) collected->answer.cacheControl.clear();
  constexpr std::string_view name = "cache-control:";
  if (startsWithNoCase(line, name)) {
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    collected->answer.cacheControl = value;
  }
  return size * count;
}

// NOSIGNAL keeps libcurl from using signals for its time-outs, which a process with several
// threads needs. With redirects off, a 3xx comes back as an answer with that status. tooLarge is
// read before the code because the write abort also makes curl_easy_perform fail.
std::expected<HttpAnswer, std::string> perform(CURL* handle) {
  Collected collected;
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, totalTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "zuvo-store");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &collected);
  CURLcode code = curl_easy_perform(handle);
  if (collected.tooLarge) return std::unexpected("answer too large");
  if (code != CURLE_OK) return std::unexpected(curl_easy_strerror(code));
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &collected.answer.status);
  return std::move(collected.answer);
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

bool startHttpClient() {
  return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

std::expected<HttpAnswer, std::string> httpGet(const std::string& url) {
  Easy handle(curl_easy_init());
  if (!handle) return std::unexpected("curl_easy_init failed");
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_HTTPGET, 1L);
  // libcurl keeps a pointer to the list, not a copy, so `headers` must live until perform returns.
  HeaderList headers(curl_slist_append(nullptr, "Accept: application/json"));
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
  return perform(handle.get());
}

std::expected<HttpAnswer, std::string> httpPostForm(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
    const std::string& basicAuth) {
  Easy handle(curl_easy_init());
  if (!handle) return std::unexpected("curl_easy_init failed");
  // CURLOPT_POSTFIELDS does not copy the body, so `body` must stay alive through perform; the size
  // is given so the body is not measured as a C string.
  std::string body = formEncode(fields);
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  HeaderList headers(curl_slist_append(nullptr, "Accept: application/json"));
  // release hands the list to curl_slist_append, whose returned head `headers` owns again.
  headers.reset(
      curl_slist_append(headers.release(), "Content-Type: application/x-www-form-urlencoded"));
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
  if (!basicAuth.empty()) {
    curl_easy_setopt(handle.get(), CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(handle.get(), CURLOPT_USERPWD, basicAuth.c_str());
  }
  return perform(handle.get());
}

// Each other byte becomes '%' and two upper-case hex digits: a space gives "%20", "a/b" gives
// "a%2Fb"; UTF-8 text is encoded byte by byte.
std::string urlEncode(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

// Pairs keep their order, both sides encoded: {{"a","x y"},{"b","1"}} gives "a=x%20y&b=1"; no
// fields give an empty string.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += urlEncode(name);
    out.push_back('=');
    out += urlEncode(value);
  }
  return out;
}

// Trims spaces but not tabs. no-store or no-cache, even with an argument, returns 0 wherever it
// stands; otherwise the last well-formed max-age wins. "public, max-age=600" gives 600;
// "max-age=-5", a quoted value or one past int64_t is skipped.
std::optional<int64_t> maxAgeSeconds(std::string_view cacheControl) {
  std::optional<int64_t> found;
  while (!cacheControl.empty()) {
    size_t comma = cacheControl.find(',');
    std::string_view directive = cacheControl.substr(0, comma);
    cacheControl = comma == std::string_view::npos ? "" : cacheControl.substr(comma + 1);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (startsWithNoCase(directive, "no-store") || startsWithNoCase(directive, "no-cache")) {
      return 0;
    }
    constexpr std::string_view name = "max-age=";
    if (startsWithNoCase(directive, name)) {
      std::string_view digits = directive.substr(name.size());
      int64_t seconds = 0;
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
      if (error == std::errc() && end == digits.data() + digits.size() && seconds >= 0) {
        found = seconds;
      }
    }
  }
  return found;
}

bool isProviderURL(std::string_view url) {
  auto hostFollows = [](std::string_view rest) {
    return !rest.empty() && rest.front() != '/' && rest.front() != ':';
  };
  if (url.starts_with("https://")) return hostFollows(url.substr(8));
  if (!url.starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  // A '[' with no ']' makes find return npos, and npos + 1 wraps to 0, so the host is empty and
  // the address fails.
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  bool ipv4Loopback =
      host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
  return host == "localhost" || host == "[::1]" || ipv4Loopback;
}

}  // namespace zuvo::store::oidc
