#pragma once
// One OpenID provider as the store uses it: its discovery document and signing keys, both
// cached for as long as the provider allows (keys fetched again when a token names a key
// the cache lacks, so a rotation is picked up), the authorization address of a sign-in, and
// the trade of an authorization code for a checked identity. Safe from any thread.
//
// The discovery document is fetched and refreshed by the provider's own thread, never by a
// request: a sign-in start reads the cache and answers at once, also while the provider is
// unreachable (a failed fetch is remembered for a short while and tried again after it).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "store/signin/oidc_token.h"

namespace zuvo::store::oidc {

struct ProviderSettings {
  std::string issuer;  // e.g. https://accounts.google.com
  std::string clientId;
  std::string clientSecret;
  std::string redirectURI;  // the store's callback, as registered with the provider
};

struct ProviderFailure {
  enum class Kind {
    unreachable,    // no answer, or an answer we can't use, from the provider
    codeRefused,    // the token endpoint refused the code (used, expired, not ours)
    tokenRejected,  // the ID token failed a check
  };
  Kind kind;
  std::string detail;  // short English for the log; never a secret
  std::optional<TokenFault> tokenFault;
};

class Provider {
 public:
  explicit Provider(ProviderSettings settings);
  ~Provider();
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  const ProviderSettings& settings() const { return settings_; }
  // For start-up: waits until the first fetch of the discovery document has ended, at most
  // `longest`.
  void waitForFirstFetch(std::chrono::seconds longest);

  // The provider's sign-in page for one sign-in: code flow with PKCE (S256).
  std::expected<std::string, ProviderFailure> authorizationURL(const std::string& state,
                                                               const std::string& nonce,
                                                               const std::string& codeChallenge);
  // Trades the code at the token endpoint and checks the ID token it brings.
  std::expected<Identity, ProviderFailure> finishSignIn(const std::string& code,
                                                        const std::string& codeVerifier,
                                                        const std::string& nonce);

 private:
  using Clock = std::chrono::steady_clock;
  struct Endpoints {
    std::string authorization;
    std::string token;
    std::string keys;
    bool basicAuth = true;  // client_secret_basic, else client_secret_post
  };

  // From the cache, at once.
  std::expected<Endpoints, ProviderFailure> endpoints();
  std::expected<Endpoints, ProviderFailure> fetchEndpoints(Clock::duration& lifetime);
  void refreshEndpoints(std::stop_token stop);
  std::expected<std::shared_ptr<const KeySet>, ProviderFailure> keys(bool refresh);

  const ProviderSettings settings_;
  std::mutex mutex_;  // guards the caches; never held across a fetch
  std::condition_variable_any changed_;
  std::optional<Endpoints> endpoints_;
  std::optional<ProviderFailure> endpointsFailure_;  // of the last fetch, while none succeeded
  bool firstFetchDone_ = false;
  std::shared_ptr<const KeySet> keys_;
  Clock::time_point keysUntil_;
  Clock::time_point keysFetchedAt_;
  std::mutex keysFetch_;    // one keys fetch at a time; requests that need keys wait for it
  std::jthread refresher_;  // last: it stops and is joined before the members it uses go
};

// PKCE: a fresh verifier and its S256 challenge.
std::string newCodeVerifier();
std::string codeChallengeOf(const std::string& verifier);

}  // namespace zuvo::store::oidc
