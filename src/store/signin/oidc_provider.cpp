/*
 * Talks to one OpenID provider. A background thread started in the constructor fetches the
 * discovery document again and again, keeps the last good endpoints under mutex_ and signals
 * changed_ after each round. Requests read those endpoints through endpoints(), build the
 * authorization address with a PKCE challenge, and in finishSignIn trade the returned code for an
 * ID token. That token is checked against a key set that keys() fetches on demand and caches for
 * the provider's stated lifetime. keysFetch_ lets one key fetch run at a time without holding
 * mutex_ across the network.
 */
#include "store/signin/oidc_provider.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <ctime>

#include "base/json_members.h"
#include "base/log.h"
#include "store/signin/oidc_http.h"

namespace zuvo::store::oidc {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Providers name their own cache lifetimes; without one, an hour. Never longer than a day,
// so a key the provider withdrew stops being trusted within one.
constexpr auto defaultCacheLifetime = 1h;
constexpr auto longestCacheLifetime = 24h;
// A token naming an unknown key fetches the keys again, at most this often.
constexpr auto shortestKeyRefetchGap = 2s;
// A failed discovery fetch is tried again after this; until then requests are told at once.
constexpr auto failureRetry = 15s;
// A floor for the discovery refetch: a max-age of 0 or no-store would otherwise refetch without
// pause.
constexpr auto shortestRefresh = 60s;

std::unexpected<ProviderFailure> unreachable(std::string detail) {
  return std::unexpected(
      ProviderFailure{ProviderFailure::Kind::unreachable, std::move(detail), {}});
}

// No max-age gives 3600 s; max-age=0 or no-store gives 0 s; max-age=172800 is cut to 86400 s.
std::chrono::seconds cacheLifetime(const HttpAnswer& answer) {
  auto seconds = maxAgeSeconds(answer.cacheControl);
  if (!seconds) return std::chrono::duration_cast<std::chrono::seconds>(defaultCacheLifetime);
  return std::min(std::chrono::seconds(*seconds),
                  std::chrono::duration_cast<std::chrono::seconds>(longestCacheLifetime));
}

// `answer` is filled before the status check so the caller can read its Cache-Control. Parsing
// runs without exceptions, so bad JSON is a failure rather than a throw.
std::expected<json, ProviderFailure> fetchJson(const std::string& url, const char* what,
                                               HttpAnswer& answer) {
  auto fetched = httpGet(url);
  if (!fetched) return unreachable(std::string(what) + ": " + fetched.error());
  answer = std::move(*fetched);
  if (answer.status != 200) {
    return unreachable(std::string(what) + ": status " + std::to_string(answer.status));
  }
  json document = json::parse(answer.body, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return unreachable(std::string(what) + ": not a JSON object");
  }
  return document;
}

std::optional<std::string> endpointOf(const json& document, const char* key) {
  auto url = textMember(document, key);
  if (!url || !isProviderURL(*url)) return std::nullopt;
  return url;
}

bool listHas(const json& document, const char* key, const char* value) {
  auto found = document.find(key);
  if (found == document.end() || !found->is_array()) return false;
  return std::any_of(found->begin(), found->end(),
                     [&](const json& entry) { return entry.is_string() && entry == value; });
}

}  // namespace

// 32 random bytes from libsodium, base64url-encoded; this text, not the bytes, is what
// codeChallengeOf hashes and the token endpoint later receives.
std::string newCodeVerifier() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return base64UrlEncode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

// SHA-256 of the verifier's characters, base64url-encoded, as the S256 method named in
// authorizationURL expects.
std::string codeChallengeOf(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  return base64UrlEncode(std::string_view(reinterpret_cast<char*>(digest), length));
}

// The first discovery fetch begins as soon as the object exists; callers that need endpoints at
// once wait for it with waitForFirstFetch.
Provider::Provider(ProviderSettings settings)
    : settings_(std::move(settings)),
      refresher_([this](std::stop_token stop) { refreshEndpoints(stop); }) {}

// Asks the refresh loop to stop and wakes any wait on changed_; the loop's own wait also ends on
// the stop request.
Provider::~Provider() {
  refresher_.request_stop();
  changed_.notify_all();
}

std::expected<Provider::Endpoints, ProviderFailure> Provider::fetchEndpoints(
    Clock::duration& lifetime) {
  std::string issuer = settings_.issuer;
  if (!issuer.empty() && issuer.back() == '/') issuer.pop_back();
  HttpAnswer answer;
  auto document = fetchJson(issuer + "/.well-known/openid-configuration", "discovery", answer);
  if (!document) return std::unexpected(document.error());
  // The document must be the issuer's own, or its keys could vouch for another issuer.
  auto named = document->find("issuer");
  if (named == document->end() || !named->is_string() || *named != settings_.issuer) {
    return unreachable("discovery: the document names another issuer");
  }
  auto authorization = endpointOf(*document, "authorization_endpoint");
  auto token = endpointOf(*document, "token_endpoint");
  auto keys = endpointOf(*document, "jwks_uri");
  if (!authorization || !token || !keys) {
    return unreachable("discovery: an endpoint is missing or not https");
  }
  // basicAuth turns false only when the provider lists methods that leave out client_secret_basic
  // but include client_secret_post; a list with neither fails the whole fetch.
  Endpoints found{*authorization, *token, *keys, true};
  // client_secret_basic is the default when the provider names no methods.
  if (document->contains("token_endpoint_auth_methods_supported") &&
      !listHas(*document, "token_endpoint_auth_methods_supported", "client_secret_basic")) {
    if (!listHas(*document, "token_endpoint_auth_methods_supported", "client_secret_post")) {
      return unreachable("discovery: no client secret method we can use");
    }
    found.basicAuth = false;
  }
  // Set only on success; on failure the caller's value stays as it was.
  lifetime = cacheLifetime(answer);
  return found;
}

// Each round records its outcome under mutex_, wakes waiters, then sleeps: 15 s after a failure,
// else the lifetime but at least 60 s, so max-age=0 refetches each minute. The predicate is always
// false, so the sleep ends only by time-out or stop, never by a notify.
void Provider::refreshEndpoints(std::stop_token stop) {
  while (!stop.stop_requested()) {
    Clock::duration lifetime{};
    auto fetched = fetchEndpoints(lifetime);
    Clock::duration wait = failureRetry;
    {
      std::lock_guard lock(mutex_);
      // Set even when the fetch failed, so waitForFirstFetch returns after the first round
      // whatever its outcome.
      firstFetchDone_ = true;
      if (fetched) {
        endpoints_ = *fetched;
        endpointsFailure_.reset();
        wait = std::max<Clock::duration>(lifetime, shortestRefresh);
      } else {
        logLine("sign-in provider: " + fetched.error().detail);
        // Endpoints seldom move: an outage of the discovery document alone doesn't stop
        // sign-in while an earlier copy is at hand.
        if (!endpoints_) endpointsFailure_ = fetched.error();
      }
    }
    changed_.notify_all();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, stop, wait, [] { return false; });
  }
}

// Returns after the first round or after `longest`, whichever comes first, without saying which;
// endpoints() tells what came of it.
void Provider::waitForFirstFetch(std::chrono::seconds longest) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, longest, [this] { return firstFetchDone_; });
}

// A copy taken under the lock, so a refresh during a request cannot change the endpoints it holds;
// before the first round ends the answer is a failure.
std::expected<Provider::Endpoints, ProviderFailure> Provider::endpoints() {
  std::lock_guard lock(mutex_);
  if (endpoints_) return *endpoints_;
  if (endpointsFailure_) return std::unexpected(*endpointsFailure_);
  return unreachable("discovery: no answer yet");
}

// keysFetch_ makes concurrent callers wait for one fetch instead of each fetching. A fresh set is
// returned unless `refresh` asks otherwise, and even then when the last fetch was under 2 s ago,
// so tokens naming unknown keys cost at most one fetch every 2 s. A stale set is always refetched.
// mutex_ is free during the HTTP request, so endpoints() and the refresher keep running.
std::expected<std::shared_ptr<const KeySet>, ProviderFailure> Provider::keys(bool refresh) {
  std::lock_guard fetching(keysFetch_);
  {
    std::lock_guard lock(mutex_);
    Clock::time_point now = Clock::now();
    bool fresh = keys_ && now < keysUntil_;
    if (fresh && (!refresh || now - keysFetchedAt_ < shortestKeyRefetchGap)) return keys_;
  }
  auto found = endpoints();
  if (!found) return std::unexpected(found.error());
  HttpAnswer answer;
  auto document = fetchJson(found->keys, "keys", answer);
  if (!document) return std::unexpected(document.error());
  auto set = std::make_shared<const KeySet>(KeySet::fromJwks(*document));
  // An empty set, like any failed fetch, leaves the earlier keys and their expiry in place.
  if (set->size() == 0) return unreachable("keys: no usable signing key");
  std::lock_guard lock(mutex_);
  keys_ = set;
  keysFetchedAt_ = Clock::now();
  // With max-age=0, keysUntil_ equals the fetch time, so the next call fetches again.
  keysUntil_ = keysFetchedAt_ + cacheLifetime(answer);
  return keys_;
}

std::expected<std::string, ProviderFailure> Provider::authorizationURL(
    const std::string& state, const std::string& nonce, const std::string& codeChallenge) {
  auto found = endpoints();
  if (!found) return std::unexpected(found.error());
  std::string endpoint = found->authorization;
  std::string query = formEncode({{"response_type", "code"},
                                  {"client_id", settings_.clientId},
                                  {"redirect_uri", settings_.redirectURI},
                                  {"scope", "openid email profile"},
                                  {"state", state},
                                  {"nonce", nonce},
                                  {"code_challenge", codeChallenge},
                                  {"code_challenge_method", "S256"}});
  // '&' instead of '?' when the configured endpoint already carries a query.
  return endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") + query;
}

std::expected<Identity, ProviderFailure> Provider::finishSignIn(const std::string& code,
                                                                const std::string& codeVerifier,
                                                                const std::string& nonce) {
  auto current = endpoints();
  if (!current) return std::unexpected(current.error());
  Endpoints found = *current;
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "authorization_code"},
      {"code", code},
      {"redirect_uri", settings_.redirectURI},
      {"code_verifier", codeVerifier}};
  std::string basicAuth;
  // Whether the secret goes in the Authorization header or in the form follows what discovery
  // found.
  if (found.basicAuth) {
    // RFC 6749 2.3.1: both parts form-encoded before they are joined.
    basicAuth = urlEncode(settings_.clientId) + ":" + urlEncode(settings_.clientSecret);
  } else {
    fields.emplace_back("client_id", settings_.clientId);
    fields.emplace_back("client_secret", settings_.clientSecret);
  }
  auto answer = httpPostForm(found.token, fields, basicAuth);
  if (!answer) return unreachable("token: " + answer.error());
  // Parsed before the status is looked at; a body that is not JSON becomes a discarded value,
  // which fails every is_object check below.
  json body = json::parse(answer->body, nullptr, false);
  // 400 and 401 count as the provider refusing this code, told apart from an outage, which every
  // other non-200 status is taken for.
  if (answer->status == 400 || answer->status == 401) {
    std::string error = "unknown";
    if (body.is_object() && body.contains("error") && body["error"].is_string()) {
      error = body["error"].get<std::string>();
      // The provider's code word only, kept short and printable for the log.
      if (error.size() > 40 ||
          !std::all_of(error.begin(), error.end(), [](char c) { return c > ' ' && c < 127; })) {
        error = "unknown";
      }
    }
    return std::unexpected(ProviderFailure{
        ProviderFailure::Kind::codeRefused, "token endpoint refused the code: " + error, {}});
  }
  if (answer->status != 200 || !body.is_object() || !body.contains("id_token") ||
      !body["id_token"].is_string()) {
    return unreachable("token: status " + std::to_string(answer->status) + " without an ID token");
  }
  std::string idToken = body["id_token"].get<std::string>();
  // Claims are checked against the configured issuer and client, this sign-in's nonce and the
  // current time in whole seconds.
  ExpectedToken expected{settings_.issuer, settings_.clientId, nonce,
                         static_cast<int64_t>(std::time(nullptr))};
  auto keySet = keys(false);
  if (!keySet) return std::unexpected(keySet.error());
  auto identity = verifyIdToken(idToken, **keySet, expected);
  if (!identity && identity.error() == TokenFault::unknownKey) {
    // The provider may have rotated its keys since we fetched them.
    keySet = keys(true);
    if (!keySet) return std::unexpected(keySet.error());
    // One retry only: if the last key fetch was under 2 s ago, keys(true) gives back the same set
    // and the token fails again as unknownKey.
    identity = verifyIdToken(idToken, **keySet, expected);
  }
  // Only ID token faults carry the TokenFault; every other failure leaves it empty.
  if (!identity) {
    return std::unexpected(ProviderFailure{ProviderFailure::Kind::tokenRejected,
                                           "ID token: " + std::string(describe(identity.error())),
                                           identity.error()});
  }
  return std::move(*identity);
}

}  // namespace zuvo::store::oidc
