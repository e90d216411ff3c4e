/*
 * Signs and checks release signatures with libsodium's Ed25519. signedMessage builds the exact
 * text, Verify decodes the Base64 key and signature and passes them with that text to verifyRaw,
 * and signRelease runs the text through signRaw and encodes the result. Every libsodium call is
 * preceded by sodiumReady. Each derived secret key buffer is zeroed before the function returns,
 * on success and failure alike.
 */
#include "release/signature.h"

#include <sodium.h>

#include "base/base64.h"
#include "base/text.h"

namespace zuvo::release {

namespace {

constexpr const char* kBadSignature = "ลายเซ็นของไฟล์อัปเดตไม่ถูกต้อง";
constexpr std::string_view kSignedPrefix = "zuvo-update|";
constexpr size_t kPrivateKeySize = 64;
// The sizes used in this file are tied to libsodium's constants, so a build against a library with
// other sizes fails to compile rather than misreading buffers.
static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_SEEDBYTES == seedSize &&
              crypto_sign_BYTES == 64);

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* bytes(std::string& text) {
  return reinterpret_cast<unsigned char*>(text.data());
}

// libsodium's own set-up; safe to call from several threads and more than once.
bool sodiumReady() {
  return sodium_init() >= 0;
}

}  // namespace

std::string signedMessage(std::string_view platform, std::string_view version,
                          std::string_view sha256) {
  std::string message(kSignedPrefix);
  // Only the hash is lower-cased: hashes "AB12" and "ab12" give the same message, but platforms
  // "Win" and "win" give different ones and their signatures won't match.
  message.append(platform).append("|").append(version).append("|").append(asciiLower(sha256));
  return message;
}

bool verifyRaw(std::string_view publicKey, std::string_view message, std::string_view signature) {
  // libsodium reads fixed lengths from the pointers it is given, so a key or signature of any
  // other length is refused here before the call.
  if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
    return false;
  if (!sodiumReady()) return false;
  return crypto_sign_verify_detached(bytes(signature), bytes(message), message.size(),
                                     bytes(publicKey)) == 0;
}

Result<std::string> publicKeyOf(std::string_view seed) {
  if (seed.size() != seedSize) return fail("seed must be 32 bytes");
  if (!sodiumReady()) return fail("ed25519: cannot derive the public key");
  std::string publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
  std::string secretKey(crypto_sign_SECRETKEYBYTES, '\0');
  int made = crypto_sign_seed_keypair(bytes(publicKey), bytes(secretKey), bytes(seed));
  sodium_memzero(secretKey.data(), secretKey.size());
  if (made != 0) return fail("ed25519: cannot derive the public key");
  return publicKey;
}

Result<std::string> signRaw(std::string_view privateKey, std::string_view message) {
  // crypto_sign_seed_keypair reads only the first seedSize bytes, so the trailing public half is
  // never consulted; its length still has to make 64.
  if (privateKey.size() != kPrivateKeySize) return fail("ed25519: private key must be 64 bytes");
  if (!sodiumReady()) return fail("ed25519: cannot load the private key");
  // The key pair is made again from the seed alone, so a wrong public half can't spoil the
  // signature.
  std::string publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
  std::string secretKey(crypto_sign_SECRETKEYBYTES, '\0');
  std::string signature(crypto_sign_BYTES, '\0');
  bool signedOk =
      crypto_sign_seed_keypair(bytes(publicKey), bytes(secretKey), bytes(privateKey)) == 0 &&
      crypto_sign_detached(bytes(signature), nullptr, bytes(message), message.size(),
                           bytes(secretKey)) == 0;
  sodium_memzero(secretKey.data(), secretKey.size());
  if (!signedOk) return fail("ed25519: signing failed");
  return signature;
}

Status Verify(std::string_view publicKeyBase64, std::string_view platform, std::string_view version,
              std::string_view sha256, std::string_view sig) {
  auto publicKey = base64Decode(publicKeyBase64);
  // A key that decodes but has the wrong length gets the same "release key missing" failure as
  // text that isn't Base64.
  if (!publicKey || publicKey->size() != crypto_sign_PUBLICKEYBYTES)
    return fail("release key missing");
  auto signature = base64Decode(sig);
  // A signature of the wrong length passes decoding but is refused by verifyRaw, so both cases
  // give the same message.
  if (!signature) return fail(kBadSignature);
  if (!verifyRaw(*publicKey, signedMessage(platform, version, sha256), *signature))
    return fail(kBadSignature);
  return {};
}

Result<std::string> signRelease(std::string_view privateKey, std::string_view platform,
                                std::string_view version, std::string_view sha256) {
  auto signature = signRaw(privateKey, signedMessage(platform, version, sha256));
  // Only signRaw's error text is carried into the new failure.
  if (!signature) return fail(signature.error());
  return base64Encode(*signature);
}

}  // namespace zuvo::release
