/*
 * Verifies OpenID Connect ID tokens with OpenSSL. KeySet::fromJwks turns each usable JWKS entry
 * into a public EVP_PKEY once: RSA keys come from n and e, and P-256 keys come from x and y as an
 * uncompressed point. verifyIdToken splits the compact JWS and picks candidate keys by algorithm
 * and key id. It checks the signature first and then the claims in a fixed order, and the first
 * failing check decides the TokenFault. Every OpenSSL object is owned by a unique_ptr with its
 * matching free function, so each early return releases it.
 */
#include "store/signin/oidc_token.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cmath>

#include "base/json_members.h"

namespace zuvo::store::oidc {

namespace {

using json = nlohmann::json;

// A deleter type that carries the free function as a template argument, so each OpenSSL handle
// alias needs no stored deleter.
template <auto release>
struct Releaser {
  template <typename T>
  void operator()(T* handle) const {
    release(handle);
  }
};
using KeyHandle = std::unique_ptr<EVP_PKEY, Releaser<EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Releaser<EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Releaser<EVP_MD_CTX_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Releaser<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Releaser<OSSL_PARAM_free>>;
using Number = std::unique_ptr<BIGNUM, Releaser<BN_free>>;
using EcdsaSignature = std::unique_ptr<ECDSA_SIG, Releaser<ECDSA_SIG_free>>;

// rsaKey drops any key below this size, so it never reaches the set.
constexpr int shortestRsaKeyBits = 2048;
// Also the size of each of r and s in an ES256 signature, which is 64 bytes raw.
constexpr size_t p256CoordinateBytes = 32;

enum class KeyType { rsa, p256 };

// Parses without exceptions: a parse failure gives a discarded value. Arrays and scalars are
// refused too, so the header and claims are always JSON objects.
std::optional<json> decodeObject(std::string_view part) {
  auto bytes = base64UrlDecode(part);
  if (!bytes) return std::nullopt;
  json value = json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Makes a public-only EVP_PKEY of the named type from the builder's parameters. Every failure
// gives null, which the callers treat as an unusable JWK.
KeyHandle keyFromParams(const char* type, OSSL_PARAM_BLD* builder) {
  Params params(OSSL_PARAM_BLD_to_param(builder));
  KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    return nullptr;
  }
  return KeyHandle(key);
}

Number numberFrom(const std::string& bytes) {
  return Number(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr));
}

KeyHandle rsaKey(const json& jwk) {
  auto modulus = base64UrlDecode(textMember(jwk, "n").value_or(""));
  auto exponent = base64UrlDecode(textMember(jwk, "e").value_or(""));
  // A missing or empty n or e is refused, whether decoding the empty fallback fails or yields no
  // bytes.
  if (!modulus || !exponent || modulus->empty() || exponent->empty()) return nullptr;
  Number n = numberFrom(*modulus);
  Number e = numberFrom(*exponent);
  ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!n || !e || !builder ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get())) {
    return nullptr;
  }
  KeyHandle key = keyFromParams("RSA", builder.get());
  // The size is read back from the built key. A 256-byte modulus gives 2048 bits and passes; a
  // 128-byte one gives 1024 and the entry is dropped.
  if (!key || EVP_PKEY_get_bits(key.get()) < shortestRsaKeyBits) return nullptr;
  return key;
}

// The point arrives as its two coordinates; OpenSSL takes it uncompressed and refuses a
// point that is not on the curve.
KeyHandle p256Key(const json& jwk) {
  // P-256 is the only curve accepted; a missing crv fails this comparison too.
  if (textMember(jwk, "crv") != "P-256") return nullptr;
  auto x = base64UrlDecode(textMember(jwk, "x").value_or(""));
  auto y = base64UrlDecode(textMember(jwk, "y").value_or(""));
  // Each coordinate must be exactly 32 bytes; a shorter one is refused, not padded.
  if (!x || !y || x->size() != p256CoordinateBytes || y->size() != p256CoordinateBytes) {
    return nullptr;
  }
  // The 0x04 prefix marks the uncompressed form, 65 bytes in all.
  std::string point = "\x04" + *x + *y;
  ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1",
                                       0) ||
      !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size())) {
    return nullptr;
  }
  return keyFromParams("EC", builder.get());
}

// Only these two algorithms are known. Anything else, "none" included, gives nullopt, which both
// fromJwks and candidates treat as a refusal.
std::optional<KeyType> typeOfAlgorithm(std::string_view algorithm) {
  if (algorithm == "RS256") return KeyType::rsa;
  if (algorithm == "ES256") return KeyType::p256;
  return std::nullopt;
}

// JWS carries an ES256 signature as r and s side by side; OpenSSL checks the DER form.
std::optional<std::string> derFromRawEcdsa(std::string_view raw) {
  if (raw.size() != 2 * p256CoordinateBytes) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  BIGNUM* r = BN_bin2bn(bytes, p256CoordinateBytes, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + p256CoordinateBytes, p256CoordinateBytes, nullptr);
  EcdsaSignature signature(ECDSA_SIG_new());
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so they are freed here on
  // failure and belong to signature otherwise.
  if (!r || !s || !signature || !ECDSA_SIG_set0(signature.get(), r, s)) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  // With a null output pointer, i2d allocates the DER buffer itself; it is copied out and then
  // released with OPENSSL_free.
  int length = i2d_ECDSA_SIG(signature.get(), &der);
  if (length <= 0) return std::nullopt;
  std::string out(reinterpret_cast<char*>(der), length);
  OPENSSL_free(der);
  return out;
}

// SHA-256 serves both algorithms, and the key's own type selects RSA or ECDSA verification. Only a
// result of exactly 1 counts: 0 is a mismatch, and negative values are errors.
bool signatureMatches(EVP_PKEY* key, std::string_view signedText, const std::string& signature) {
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) <= 0) {
    return false;
  }
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(),
                          reinterpret_cast<const unsigned char*>(signedText.data()),
                          signedText.size()) == 1;
}

// A missing, non-numeric or non-finite claim gives nullopt. Fractional seconds are kept.
std::optional<double> secondsOf(const json& claims, const char* key) {
  auto found = claims.find(key);
  if (found == claims.end() || !found->is_number()) return std::nullopt;
  double value = found->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Google documents that its tokens may name the issuer without the scheme.
bool issuerMatches(const std::string& issuer, const std::string& expected) {
  // Apart from the one exception below, the comparison is exact, so an issuer differing only by a
  // trailing slash is refused.
  if (issuer == expected) return true;
  return expected == "https://accounts.google.com" && issuer == "accounts.google.com";
}

// aud may be a string or an array of strings; any other type, or a non-string entry, is refused.
// For example, ["ours","other"] without azp fails, the same with azp "ours" passes, and "ours"
// with azp "other" fails.
bool audienceMatches(const json& claims, const std::string& clientId) {
  auto audience = claims.find("aud");
  if (audience == claims.end()) return false;
  size_t count = 0;
  bool ours = false;
  if (audience->is_string()) {
    count = 1;
    ours = audience->get<std::string>() == clientId;
  } else if (audience->is_array()) {
    for (const json& entry : *audience) {
      if (!entry.is_string()) return false;
      count++;
      ours = ours || entry.get<std::string>() == clientId;
    }
  }
  if (!ours) return false;
  // A token for several audiences must name us as the party it was issued to.
  auto authorizedParty = textMember(claims, "azp");
  if (count > 1 && !authorizedParty) return false;
  return !authorizedParty || *authorizedParty == clientId;
}

// A missing flag counts as unverified, and of the text forms only the exact lowercase "true" is
// accepted.
bool isVerified(const json& claims) {
  auto found = claims.find("email_verified");
  if (found == claims.end()) return false;
  if (found->is_boolean()) return found->get<bool>();
  // Some providers send the flag as text.
  return found->is_string() && found->get<std::string>() == "true";
}

}  // namespace

// Defined only here, so users of the header hold opaque pointers. type follows kty, and algorithm,
// when present, limits the key to that one algorithm.
struct PublicKey {
  KeyType type;
  std::optional<std::string> keyId;
  std::optional<std::string> algorithm;  // as the set names it, when it does
  KeyHandle handle;
};

// These are defaulted here, where PublicKey is complete, because destroying a
// unique_ptr<PublicKey> needs the full type.
KeySet::KeySet() = default;
KeySet::~KeySet() = default;
KeySet::KeySet(KeySet&&) noexcept = default;
KeySet& KeySet::operator=(KeySet&&) noexcept = default;

// Never fails. A document that isn't an object or lacks a keys array gives an empty set, and each
// unusable entry is skipped on its own.
KeySet KeySet::fromJwks(const json& document) {
  KeySet set;
  if (!document.is_object()) return set;
  auto keys = document.find("keys");
  if (keys == document.end() || !keys->is_array()) return set;
  for (const json& jwk : *keys) {
    if (!jwk.is_object()) continue;
    auto use = textMember(jwk, "use");
    // Entries without use are kept; only a use other than "sig" excludes one.
    if (use && *use != "sig") continue;
    auto algorithm = textMember(jwk, "alg");
    auto keyType = textMember(jwk, "kty");
    auto entry = std::make_unique<PublicKey>();
    // A kty other than RSA or EC leaves handle null, so the entry is skipped below before its
    // unset type is read.
    if (keyType == "RSA") {
      entry->type = KeyType::rsa;
      entry->handle = rsaKey(jwk);
    } else if (keyType == "EC") {
      entry->type = KeyType::p256;
      entry->handle = p256Key(jwk);
    }
    if (!entry->handle) continue;
    // An alg that disagrees with the key type, or that isn't one of the two known algorithms,
    // drops the entry. A key without alg may be used for any algorithm of its type.
    if (algorithm && typeOfAlgorithm(*algorithm) != entry->type) continue;
    entry->keyId = textMember(jwk, "kid");
    entry->algorithm = algorithm;
    set.keys_.push_back(std::move(entry));
  }
  return set;
}

// An unknown algorithm gives no candidates. A given key id must match exactly, so a key without
// kid never serves a token that names one. Several keys sharing a kid are all returned.
std::vector<const PublicKey*> KeySet::candidates(std::string_view algorithm,
                                                 const std::optional<std::string>& keyId) const {
  std::vector<const PublicKey*> found;
  auto type = typeOfAlgorithm(algorithm);
  if (!type) return found;
  for (const auto& key : keys_) {
    if (key->type != *type) continue;
    if (keyId && key->keyId != keyId) continue;
    found.push_back(key.get());
  }
  return found;
}

std::string_view describe(TokenFault fault) {
  switch (fault) {
    case TokenFault::malformed:
      return "malformed token";
    case TokenFault::unsupportedAlgorithm:
      return "unsupported signing algorithm";
    case TokenFault::unknownKey:
      return "signed with an unknown key";
    case TokenFault::badSignature:
      return "bad signature";
    case TokenFault::wrongIssuer:
      return "wrong issuer";
    case TokenFault::wrongAudience:
      return "wrong audience";
    case TokenFault::expired:
      return "expired";
    case TokenFault::issuedInFuture:
      return "issued in the future";
    case TokenFault::wrongNonce:
      return "wrong nonce";
    case TokenFault::noSubject:
      return "no subject";
    case TokenFault::noEmail:
      return "no e-mail address";
    case TokenFault::emailUnverified:
      return "e-mail address not verified";
  }
  return "unknown fault";
}

std::expected<Identity, TokenFault> verifyIdToken(std::string_view idToken, const KeySet& keys,
                                                  const ExpectedToken& expected) {
  size_t firstDot = idToken.find('.');
  size_t secondDot =
      firstDot == std::string_view::npos ? firstDot : idToken.find('.', firstDot + 1);
  // There must be exactly two dots: "a.b.c" passes, while "a.b" and "a.b.c.d" are malformed.
  if (secondDot == std::string_view::npos || idToken.find('.', secondDot + 1) != idToken.npos) {
    return std::unexpected(TokenFault::malformed);
  }
  auto header = decodeObject(idToken.substr(0, firstDot));
  auto claims = decodeObject(idToken.substr(firstDot + 1, secondDot - firstDot - 1));
  auto signature = base64UrlDecode(idToken.substr(secondDot + 1));
  if (!header || !claims || !signature) return std::unexpected(TokenFault::malformed);

  // Only what we can check: a header naming extensions we don't know is refused.
  auto algorithm = textMember(*header, "alg");
  // A crit member is refused whatever it holds, as is an alg missing from typeOfAlgorithm.
  if (!algorithm || !typeOfAlgorithm(*algorithm) || header->contains("crit")) {
    return std::unexpected(TokenFault::unsupportedAlgorithm);
  }
  auto keyId = textMember(*header, "kid");
  auto candidates = keys.candidates(*algorithm, keyId);
  if (candidates.empty()) return std::unexpected(TokenFault::unknownKey);
  // For RS256 the decoded bytes are checked as they are.
  std::string checked = *signature;
  if (*algorithm == "ES256") {
    auto der = derFromRawEcdsa(*signature);
    if (!der) return std::unexpected(TokenFault::badSignature);
    checked = *der;
  }
  // The signed text is the header and payload exactly as received in Base64url, with their dot,
  // and is never re-encoded.
  std::string_view signedText = idToken.substr(0, secondDot);
  bool signedByOne = false;
  for (const PublicKey* key : candidates) {
    // A key naming another alg is skipped, and the first key that verifies ends the search.
    if (key->algorithm && *key->algorithm != *algorithm) continue;
    if (signatureMatches(key->handle.get(), signedText, checked)) {
      signedByOne = true;
      break;
    }
  }
  if (!signedByOne) return std::unexpected(TokenFault::badSignature);

  // The claims are looked at only after the signature has matched. A missing iss becomes an empty
  // string, which matches no configured issuer here.
  if (!issuerMatches(textMember(*claims, "iss").value_or(""), expected.issuer)) {
    return std::unexpected(TokenFault::wrongIssuer);
  }
  if (!audienceMatches(*claims, expected.clientId)) {
    return std::unexpected(TokenFault::wrongAudience);
  }
  auto expiresAt = secondsOf(*claims, "exp");
  auto issuedAt = secondsOf(*claims, "iat");
  auto notBefore = secondsOf(*claims, "nbf");
  double now = static_cast<double>(expected.nowSeconds);
  // With a leeway of 120 and exp 1000, now 1119 passes (1120 > 1119), while now 1120 is already
  // expired.
  if (!expiresAt || *expiresAt + clockLeewaySeconds <= now) {
    return std::unexpected(TokenFault::expired);
  }
  // iat is required and nbf is optional. With iat 1000, now 879 is refused (880 > 879) and now 880
  // passes.
  if (!issuedAt || *issuedAt - clockLeewaySeconds > now ||
      (notBefore && *notBefore - clockLeewaySeconds > now)) {
    return std::unexpected(TokenFault::issuedInFuture);
  }
  auto nonce = textMember(*claims, "nonce");
  // An empty expected nonce is refused outright, and a token without a nonce claim never equals
  // one.
  if (expected.nonce.empty() || nonce != expected.nonce) {
    return std::unexpected(TokenFault::wrongNonce);
  }
  Identity identity;
  identity.subject = textMember(*claims, "sub").value_or("");
  // The subject must be 1 to 255 characters.
  if (identity.subject.empty() || identity.subject.size() > 255) {
    return std::unexpected(TokenFault::noSubject);
  }
  identity.email = textMember(*claims, "email").value_or("");
  if (identity.email.empty()) return std::unexpected(TokenFault::noEmail);
  // The e-mail must be present and verified before a name is read; the name stays empty when the
  // token has none.
  if (!isVerified(*claims)) return std::unexpected(TokenFault::emailUnverified);
  identity.name = textMember(*claims, "name").value_or("");
  return identity;
}

}  // namespace zuvo::store::oidc
