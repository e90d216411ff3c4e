#pragma once
// Random secrets, digests, Base64 and password hashes for the store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace zuvo::store {

// `bytes` random bytes as lower-case hex.
std::string randomHex(size_t bytes);
std::string sha256Hex(std::string_view data);
std::string toHex(const unsigned char* data, size_t size);

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, size_t size);
  std::string hex();  // finishes the digest

 private:
  EVP_MD_CTX* context_;
};

std::string base64Encode(std::string_view bytes);
// Standard alphabet, padding required; absent on anything else.
std::optional<std::string> base64Decode(std::string_view text);

// Argon2id (libsodium's password hashing) in its self-describing text form.
std::optional<std::string> hashPassword(std::string_view password);
bool verifyPassword(const std::string& hash, std::string_view password);

bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace zuvo::store
