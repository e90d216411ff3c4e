/*
 * Sets up the store's sign-in through an OpenID provider and starts a single provider sign-in.
 * setUpSignIn decides from the options whether a provider is used at all. When one is, it checks
 * the issuer and the public address, reads the client secret from its file, starts the HTTP client
 * and builds the shared Provider. beginProviderSignIn draws a fresh state, nonce and PKCE
 * verifier, asks the Provider for its sign-in page and records the state with the login id, nonce,
 * verifier and time. providerSignInFailure only passes on what the sign-ins data holds for a login
 * id.
 */
#include "store/signin/oidc_signin.h"

#include <fstream>
#include <sstream>

#include "base/log.h"
#include "store/shop/crypto.h"
#include "store/shop/settings.h"
#include "store/shop/text.h"
#include "store/signin/oidc_accounts.h"
#include "store/signin/oidc_http.h"
#include "store/signin/oidc_provider.h"

namespace zuvo::store {

namespace {

using oidc::ProviderFailure;

// The secret must be a single line: an empty result after trim, or one that still holds a line
// break inside it, is refused with a message naming the file.
std::expected<std::string, std::string> readSecret(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + file.string());
  std::ostringstream content;
  content << in.rdbuf();
  std::string secret = trim(content.str());
  if (secret.empty() || secret.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected(file.string() + " must hold the client secret on one line");
  }
  return secret;
}

// "http(s)://host[:port][/path]" without a trailing "/".
std::optional<std::string> publicBase(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  // Only http and https pass, and a query, fragment, space or line break is refused, because the
  // callback path is appended to this base as it stands.
  bool web = url.starts_with("https://") || url.starts_with("http://");
  if (!web || url.find_first_of("?# \t\r\n") != std::string::npos) return std::nullopt;
  if (url.size() <= url.find("://") + 3) return std::nullopt;
  return url;
}

}  // namespace

std::expected<void, std::string> setUpSignIn(Store& store) {
  const Options& options = store.options;
  bool anyProviderOption = !options.oidcClientId.empty() || !options.oidcSecretFile.empty() ||
                           !options.publicURL.empty();
  if (!anyProviderOption) {
    logLine(
        "sign-in is unverified: no OpenID provider configured, so the store's own page "
        "signs people in by e-mail address alone (demo or development store only)");
    return {};
  }
  // Giving any one of the three options means provider sign-in is intended, so a partial set is an
  // error rather than a quiet fall-back to unverified sign-in.
  if (options.oidcClientId.empty() || options.oidcSecretFile.empty() || options.publicURL.empty()) {
    return std::unexpected(
        "sign-in through a provider needs --oidc-client-id, --oidc-secret-file and --public-url");
  }
  if (!oidc::isProviderURL(options.oidcIssuer)) {
    return std::unexpected("--oidc-issuer must be an https URL (or http on this machine)");
  }
  auto base = publicBase(options.publicURL);
  if (!base) return std::unexpected("bad --public-url " + options.publicURL);
  auto secret = readSecret(options.oidcSecretFile);
  if (!secret) return std::unexpected(secret.error());
  // The HTTP client is started before the Provider is built, since its first discovery fetch is
  // awaited right after.
  if (!oidc::startHttpClient()) return std::unexpected("libcurl failed to start");
  oidc::ProviderSettings settings{options.oidcIssuer, options.oidcClientId, *secret,
                                  *base + providerCallbackPath};
  logLine("sign-in through OpenID provider " + settings.issuer + ", client " + settings.clientId +
          ", redirect " + settings.redirectURI);
  store.provider = std::make_shared<oidc::Provider>(std::move(settings));
  // A moment for the provider's document, so the first sign-ins after a start find it.
  store.provider->waitForFirstFetch(std::chrono::seconds(3));
  return {};
}

Result<std::string> beginProviderSignIn(Store& store, const std::string& loginId) {
  std::string state = randomHex(32);
  std::string nonce = randomHex(32);
  std::string verifier = oidc::newCodeVerifier();
  // The provider gets only the S256 challenge; the verifier itself is kept in the record below.
  auto url = store.provider->authorizationURL(state, nonce, oidc::codeChallengeOf(verifier));
  if (!url) {
    logLine("sign-in start failed: " + url.error().detail);
    // The provider's detail goes only to the log; the person gets a 502 with the fixed provider
    // text.
    return fail(502, "provider", providerUnreachableText);
  }
  int64_t now = nowMillis();
  // Nothing is recorded when the URL can't be built. The last argument is a time twice the sign-in
  // lifetime before now, ten minutes back.
  TRY_STATUS(store.data->signIns.addProviderState(state, {loginId, nonce, verifier, now},
                                                  now - 2 * signInLifetimeMillis));
  return *url;
}

Result<std::optional<std::string>> providerSignInFailure(Store& store, const std::string& loginId) {
  return store.data->signIns.providerFailure(loginId);
}

}  // namespace zuvo::store
