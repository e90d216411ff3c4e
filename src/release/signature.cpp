#include "release/signature.h"

#include <openssl/evp.h>

#include <memory>

#include "base/base64.h"
#include "base/text.h"

namespace zuvo::release {

namespace {

constexpr const char* kBadSignature = "ลายเซ็นของไฟล์อัปเดตไม่ถูกต้อง";
constexpr std::string_view kSignedPrefix = "zuvo-update|";
constexpr size_t kPublicKeySize = 32, kPrivateKeySize = 64, kSignatureSize = 64;

using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using ContextPointer = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string signedMessage(std::string_view platform, std::string_view version,
                          std::string_view sha256) {
  std::string message(kSignedPrefix);
  message.append(platform).append("|").append(version).append("|").append(asciiLower(sha256));
  return message;
}

bool verifyRaw(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != kPublicKeySize || signature.size() != kSignatureSize) return false;
  KeyPointer key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey),
                                             publicKey.size()),
                 EVP_PKEY_free);
  ContextPointer context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!key || !context) return false;
  // Plain Ed25519 takes no digest: the whole message goes in one call.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), bytes(signature), signature.size(), bytes(message),
                          message.size()) == 1;
}

Result<std::string> publicKeyOf(std::string_view seed) {
  if (seed.size() != seedSize) return fail("seed must be 32 bytes");
  KeyPointer key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size()),
                 EVP_PKEY_free);
  std::string out(kPublicKeySize, '\0');
  size_t length = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()),
                                          &length) != 1 ||
      length != kPublicKeySize)
    return fail("ed25519: cannot derive the public key");
  return out;
}

Result<std::string> signRaw(std::string_view privateKey, std::string_view message) {
  if (privateKey.size() != kPrivateKeySize) return fail("ed25519: private key must be 64 bytes");
  KeyPointer key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(privateKey),
                                              seedSize),
                 EVP_PKEY_free);
  ContextPointer context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return fail("ed25519: cannot load the private key");
  std::string signature(kSignatureSize, '\0');
  size_t length = signature.size();
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     bytes(message), message.size()) != 1 ||
      length != kSignatureSize)
    return fail("ed25519: signing failed");
  return signature;
}

Status Verify(std::string_view publicKeyBase64, std::string_view platform,
              std::string_view version, std::string_view sha256, std::string_view sig) {
  auto publicKey = base64Decode(publicKeyBase64);
  if (!publicKey || publicKey->size() != kPublicKeySize) return fail("release key missing");
  auto signature = base64Decode(sig);
  if (!signature) return fail(kBadSignature);
  if (!verifyRaw(*publicKey, signedMessage(platform, version, sha256), *signature))
    return fail(kBadSignature);
  return {};
}

Result<std::string> signRelease(std::string_view privateKey, std::string_view platform,
                                std::string_view version, std::string_view sha256) {
  auto signature = signRaw(privateKey, signedMessage(platform, version, sha256));
  if (!signature) return fail(signature.error());
  return base64Encode(*signature);
}

}  // namespace zuvo::release
