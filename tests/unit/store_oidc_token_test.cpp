// ID token checks with fixed test keys (tests/fixtures/oidc, made for these tests only): the
// tokens are signed here with OpenSSL the way a provider signs them, then changed in the one
// way that each check must catch.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "store/signin/oidc_token.h"

namespace zuvo::store::oidc {
namespace {

using json = nlohmann::json;

constexpr int64_t now = 1'800'000'000;
const std::string issuer = "https://id.example.test";
const std::string clientId = "zuvo-store-test";
const std::string nonce = "n-0S6_WzA2Mj";

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

}  // namespace

void PrintTo(TokenFault fault, std::ostream* out) {
  *out << describe(fault);
}

namespace {

Key loadKey(const std::string& name) {
  std::string path = std::string(ZUVO_FIXTURES) + "/oidc/" + name;
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return nullptr;
  Key key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  return key;
}

std::string bytesOf(EVP_PKEY* key, const char* param, size_t width = 0) {
  BIGNUM* number = nullptr;
  EVP_PKEY_get_bn_param(key, param, &number);
  size_t size = width ? width : BN_num_bytes(number);
  std::string out(size, '\0');
  BN_bn2binpad(number, reinterpret_cast<unsigned char*>(out.data()), size);
  BN_free(number);
  return out;
}

json publicJwk(EVP_PKEY* key, const std::string& keyId) {
  if (EVP_PKEY_is_a(key, "RSA")) {
    return {{"kty", "RSA"},
            {"kid", keyId},
            {"use", "sig"},
            {"alg", "RS256"},
            {"n", base64UrlEncode(bytesOf(key, OSSL_PKEY_PARAM_RSA_N))},
            {"e", base64UrlEncode(bytesOf(key, OSSL_PKEY_PARAM_RSA_E))}};
  }
  return {{"kty", "EC"},
          {"kid", keyId},
          {"crv", "P-256"},
          {"x", base64UrlEncode(bytesOf(key, OSSL_PKEY_PARAM_EC_PUB_X, 32))},
          {"y", base64UrlEncode(bytesOf(key, OSSL_PKEY_PARAM_EC_PUB_Y, 32))}};
}

std::string signWith(EVP_PKEY* key, const std::string& text) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t length = 0;
  EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
  EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(text.data()),
                 text.size());
  std::string signature(length, '\0');
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EVP_MD_CTX_free(context);
  signature.resize(length);
  if (!EVP_PKEY_is_a(key, "EC")) return signature;
  // JWS wants r and s side by side, 32 bytes each, not OpenSSL's DER.
  const auto* der = reinterpret_cast<const unsigned char*>(signature.data());
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, signature.size());
  std::string raw(64, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(parsed), reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(parsed), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
  ECDSA_SIG_free(parsed);
  return raw;
}

std::string makeToken(const json& header, const json& claims, EVP_PKEY* key) {
  std::string text = base64UrlEncode(header.dump()) + "." + base64UrlEncode(claims.dump());
  return text + "." + base64UrlEncode(signWith(key, text));
}

class IdTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rsa = loadKey("rsa-signing.pem");
    other = loadKey("rsa-other.pem");
    ec = loadKey("ec-signing.pem");
    ASSERT_TRUE(rsa && other && ec) << "fixture keys missing";
    keys =
        KeySet::fromJwks({{"keys", {publicJwk(rsa.get(), "rsa-1"), publicJwk(ec.get(), "ec-1")}}});
    ASSERT_EQ(keys.size(), 2u);
  }

  static json claims() {
    return {{"iss", issuer},          {"aud", clientId},
            {"sub", "248289761001"},  {"email", "Somchai@Example.test"},
            {"email_verified", true}, {"name", "สมชาย"},
            {"nonce", nonce},         {"iat", now - 5},
            {"exp", now + 3600}};
  }

  std::expected<Identity, TokenFault> check(const std::string& token) const {
    return verifyIdToken(token, keys, {issuer, clientId, nonce, now});
  }
  // The fault found, or none for a token that passes.
  std::optional<TokenFault> faultOf(const std::string& token) const {
    auto result = check(token);
    if (result) return std::nullopt;
    return result.error();
  }

  Key rsa, other, ec;
  KeySet keys;
};

TEST_F(IdTokenTest, AcceptsTokensSignedWithEitherAlgorithm) {
  for (auto [key, header] : {std::pair{rsa.get(), json{{"alg", "RS256"}, {"kid", "rsa-1"}}},
                             std::pair{ec.get(), json{{"alg", "ES256"}, {"kid", "ec-1"}}},
                             // No key id: every key of the algorithm's type is tried.
                             std::pair{rsa.get(), json{{"alg", "RS256"}, {"typ", "JWT"}}}}) {
    auto identity = check(makeToken(header, claims(), key));
    ASSERT_TRUE(identity) << header.dump() << ": " << describe(identity.error());
    EXPECT_EQ(identity->subject, "248289761001");
    EXPECT_EQ(identity->email, "Somchai@Example.test");
    EXPECT_EQ(identity->name, "สมชาย");
  }
}

// Each case changes one thing that a conforming provider never gets wrong.
TEST_F(IdTokenTest, RefusesWhatAConformingProviderNeverSends) {
  const json rsaHeader = {{"alg", "RS256"}, {"kid", "rsa-1"}};
  struct Case {
    const char* name;
    std::function<void(json& header, json& claims)> change;
    bool signWithOtherKey;
    TokenFault fault;
  };
  const Case cases[] = {
      {"another key under our key id", [](json&, json&) {}, true, TokenFault::badSignature},
      {"a key id the set lacks", [](json& h, json&) { h["kid"] = "rsa-2"; }, false,
       TokenFault::unknownKey},
      {"an RSA key id with ES256", [](json& h, json&) { h["alg"] = "ES256"; }, false,
       TokenFault::unknownKey},
      {"alg none", [](json& h, json&) { h["alg"] = "none"; }, false,
       TokenFault::unsupportedAlgorithm},
      {"HS256", [](json& h, json&) { h["alg"] = "HS256"; }, false,
       TokenFault::unsupportedAlgorithm},
      {"a critical extension", [](json& h, json&) { h["crit"] = {"exp"}; }, false,
       TokenFault::unsupportedAlgorithm},
      {"another issuer", [](json&, json& c) { c["iss"] = "https://id.example.test/other"; }, false,
       TokenFault::wrongIssuer},
      {"another audience", [](json&, json& c) { c["aud"] = "someone-else"; }, false,
       TokenFault::wrongAudience},
      {"no audience", [](json&, json& c) { c.erase("aud"); }, false, TokenFault::wrongAudience},
      {"two audiences without azp",
       [](json&, json& c) {
         c["aud"] = {clientId, "other"};
       },
       false, TokenFault::wrongAudience},
      {"issued to another party",
       [](json&, json& c) {
         c["aud"] = {clientId, "other"};
         c["azp"] = "other";
       },
       false, TokenFault::wrongAudience},
      {"expired beyond the leeway", [](json&, json& c) { c["exp"] = now - clockLeewaySeconds - 1; },
       false, TokenFault::expired},
      {"no expiry", [](json&, json& c) { c.erase("exp"); }, false, TokenFault::expired},
      {"expiry as text", [](json&, json& c) { c["exp"] = std::to_string(now + 3600); }, false,
       TokenFault::expired},
      {"issued in the future", [](json&, json& c) { c["iat"] = now + clockLeewaySeconds + 60; },
       false, TokenFault::issuedInFuture},
      {"not valid before later", [](json&, json& c) { c["nbf"] = now + 3600; }, false,
       TokenFault::issuedInFuture},
      {"another nonce", [](json&, json& c) { c["nonce"] = "n-replayed"; }, false,
       TokenFault::wrongNonce},
      {"no nonce", [](json&, json& c) { c.erase("nonce"); }, false, TokenFault::wrongNonce},
      {"no subject", [](json&, json& c) { c["sub"] = ""; }, false, TokenFault::noSubject},
      {"no e-mail", [](json&, json& c) { c.erase("email"); }, false, TokenFault::noEmail},
      {"unverified e-mail", [](json&, json& c) { c["email_verified"] = false; }, false,
       TokenFault::emailUnverified},
      {"e-mail not said to be verified", [](json&, json& c) { c.erase("email_verified"); }, false,
       TokenFault::emailUnverified},
      {"verified as the text false", [](json&, json& c) { c["email_verified"] = "false"; }, false,
       TokenFault::emailUnverified},
  };
  for (const Case& test : cases) {
    json header = rsaHeader;
    json body = claims();
    test.change(header, body);
    EXPECT_EQ(faultOf(makeToken(header, body, test.signWithOtherKey ? other.get() : rsa.get())),
              test.fault)
        << test.name;
  }
}

TEST_F(IdTokenTest, AcceptsFormsThatProvidersDifferIn) {
  const json header = {{"alg", "RS256"}, {"kid", "rsa-1"}};
  std::function<void(json&)> changes[] = {
      [](json& c) { c["aud"] = {clientId}; },
      [](json& c) {
        c["aud"] = {"other", clientId};
        c["azp"] = clientId;
      },
      [](json& c) { c["email_verified"] = "true"; },
      [](json& c) { c["exp"] = now - clockLeewaySeconds + 5; },  // within the clocks' leeway
      [](json& c) { c["iat"] = now + 30.5; },
      [](json& c) { c.erase("name"); },
  };
  for (auto& change : changes) {
    json body = claims();
    change(body);
    auto result = check(makeToken(header, body, rsa.get()));
    EXPECT_TRUE(result) << body.dump() << ": " << (result ? "" : describe(result.error()));
  }
  // Google's tokens may name its issuer without the scheme.
  json body = claims();
  body["iss"] = "accounts.google.com";
  std::string token = makeToken(header, body, rsa.get());
  EXPECT_TRUE(verifyIdToken(token, keys, {"https://accounts.google.com", clientId, nonce, now}));
  EXPECT_FALSE(check(token));
}

TEST_F(IdTokenTest, RefusesChangedAndMalformedTokens) {
  std::string token = makeToken({{"alg", "RS256"}, {"kid", "rsa-1"}}, claims(), rsa.get());
  size_t firstDot = token.find('.');
  size_t secondDot = token.find('.', firstDot + 1);
  json changed = claims();
  changed["email"] = "mallory@example.test";
  std::string swappedClaims =
      token.substr(0, firstDot + 1) + base64UrlEncode(changed.dump()) + token.substr(secondDot);
  EXPECT_EQ(faultOf(swappedClaims), TokenFault::badSignature);
  std::string flippedSignature = token;
  flippedSignature[secondDot + 5] = flippedSignature[secondDot + 5] == 'A' ? 'B' : 'A';
  EXPECT_EQ(faultOf(flippedSignature), TokenFault::badSignature);
  std::string esToken = makeToken({{"alg", "ES256"}, {"kid", "ec-1"}}, claims(), ec.get());
  size_t esDot = esToken.rfind('.');
  std::string shortSignature = *base64UrlDecode(esToken.substr(esDot + 1));
  shortSignature.pop_back();
  EXPECT_EQ(faultOf(esToken.substr(0, esDot + 1) + base64UrlEncode(shortSignature)),
            TokenFault::badSignature);

  for (const std::string& malformed :
       {std::string(), token.substr(0, secondDot), token + ".", token + "=",
        token.substr(0, firstDot) + ".!!!" + token.substr(secondDot),
        base64UrlEncode("[1]") + token.substr(firstDot),
        base64UrlEncode("{\"alg\":") + token.substr(firstDot)}) {
    EXPECT_EQ(faultOf(malformed), TokenFault::malformed) << malformed;
  }
}

TEST(KeySetTest, KeepsOnlyUsableSigningKeys) {
  Key rsa = loadKey("rsa-signing.pem");
  Key shortRsa = loadKey("rsa-short.pem");
  Key ec = loadKey("ec-signing.pem");
  ASSERT_TRUE(rsa && shortRsa && ec);
  json encryption = publicJwk(rsa.get(), "enc");
  encryption["use"] = "enc";
  json mislabelled = publicJwk(rsa.get(), "mislabelled");
  mislabelled["alg"] = "ES256";
  json offCurve = publicJwk(ec.get(), "off-curve");
  std::string y = *base64UrlDecode(offCurve["y"].get<std::string>());
  y[31] ^= 1;
  offCurve["y"] = base64UrlEncode(y);
  json otherCurve = publicJwk(ec.get(), "p384");
  otherCurve["crv"] = "P-384";
  json document = {{"keys",
                    {publicJwk(rsa.get(), "good-rsa"),
                     publicJwk(ec.get(), "good-ec"),
                     publicJwk(shortRsa.get(), "short"),
                     encryption,
                     mislabelled,
                     offCurve,
                     otherCurve,
                     {{"kty", "RSA"}, {"kid", "no-modulus"}, {"e", "AQAB"}},
                     {{"kty", "oct"}, {"kid", "secret"}, {"k", "c2VjcmV0"}},
                     "text",
                     42}}};
  KeySet set = KeySet::fromJwks(document);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(set.candidates("RS256", std::string("good-rsa")).size(), 1u);
  EXPECT_EQ(set.candidates("ES256", std::string("good-ec")).size(), 1u);
  EXPECT_EQ(set.candidates("RS256", std::string("short")).size(), 0u);
  for (const json& notASet : {json(), json::array(), json{{"keys", "none"}}}) {
    EXPECT_EQ(KeySet::fromJwks(notASet).size(), 0u);
  }
}

}  // namespace
}  // namespace zuvo::store::oidc
