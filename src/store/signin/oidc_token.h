#pragma once
// Checks an OpenID Connect ID token: its JWS signature (RS256 or ES256) against the
// provider's published keys, then issuer, audience, lifetime, nonce and a verified e-mail.
// Pure functions and immutable key sets; safe to use from any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"

namespace zuvo::store::oidc {

// One public key of a JSON Web Key Set.
struct PublicKey;

// The usable signing keys of a provider's JWKS document. Keys of other types, other uses,
// RSA keys under 2048 bits and malformed entries are left out.
class KeySet {
 public:
  KeySet();
  ~KeySet();
  KeySet(KeySet&&) noexcept;
  KeySet& operator=(KeySet&&) noexcept;

  static KeySet fromJwks(const nlohmann::json& document);
  size_t size() const { return keys_.size(); }
  // The keys that may have made a signature with this algorithm: the one with the key id
  // when the token names one, else every key of the algorithm's type.
  std::vector<const PublicKey*> candidates(std::string_view algorithm,
                                           const std::optional<std::string>& keyId) const;

 private:
  std::vector<std::unique_ptr<PublicKey>> keys_;
};

enum class TokenFault {
  malformed,             // not three Base64url parts of JSON objects
  unsupportedAlgorithm,  // anything but RS256 and ES256, "none" included
  unknownKey,            // no key in the set has the token's key id
  badSignature,
  wrongIssuer,
  wrongAudience,
  expired,
  issuedInFuture,
  wrongNonce,
  noSubject,
  noEmail,
  emailUnverified,
};

// Short English for the log.
std::string_view describe(TokenFault fault);

struct ExpectedToken {
  std::string issuer;    // exactly as the discovery document names it
  std::string clientId;  // our audience
  std::string nonce;     // the one sent with this sign-in's authorization request
  int64_t nowSeconds = 0;
};

struct Identity {
  std::string subject;
  std::string email;  // as the provider sent it
  std::string name;   // may be empty
};

// Clocks of the provider and the store may differ this much.
inline constexpr int64_t clockLeewaySeconds = 120;

std::expected<Identity, TokenFault> verifyIdToken(std::string_view idToken, const KeySet& keys,
                                                  const ExpectedToken& expected);

}  // namespace zuvo::store::oidc
