/*
 * Thin wrappers over libsodium and OpenSSL for hex text, random secrets, SHA-256, Base64, Argon2id
 * password hashes and constant-time comparison. Sha256 holds one OpenSSL digest context from
 * construction to destruction, fed by update and finished by hex. hashPassword and verifyPassword
 * share a two-slot semaphore through PasswordSlot, so at most two Argon2id runs go at once and any
 * further caller blocks until a slot frees. The Base64 pair uses the standard alphabet with
 * padding, and decoding rejects anything it cannot consume completely.
 */
#include "store/crypto.h"

#include <sodium.h>

#include <semaphore>
#include <vector>

namespace zuvo::store {

// Each byte becomes two characters, high nibble first: 0xAB gives "ab".
std::string toHex(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; i++) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

// The result is twice as long as the byte count: randomHex(16) gives 32 characters.
std::string randomHex(size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  randombytes_buf(buffer.data(), buffer.size());
  return toHex(buffer.data(), buffer.size());
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(const void* data, size_t size) { EVP_DigestUpdate(context_, data, size); }

// Finishes the digest; for SHA-256 the length is 32, giving 64 hex characters.
std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_, digest, &length);
  return toHex(digest, length);
}

std::string sha256Hex(std::string_view data) {
  Sha256 digest;
  digest.update(data.data(), data.size());
  return digest.hex();
}

std::string base64Encode(std::string_view bytes) {
  // The encoded length includes libsodium's terminating zero: 3 bytes give 4 characters plus the
  // zero, so 5 before the trim below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  // Padded Base64 always comes in groups of 4, and each group holds at most 3 bytes: 8 characters
  // reserve 6 bytes, and "QQ==" shrinks to 1 once length is known.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

namespace {

// Each Argon2id run takes 64 MiB and a good share of a core; a burst of sign-ins waits here
// instead of exhausting memory.
std::counting_semaphore<2> passwordSlots(2);

// Holds one of the two slots for its lifetime, so every return path releases it; copying is
// deleted so each acquire gets exactly one release.
class PasswordSlot {
 public:
  PasswordSlot() { passwordSlots.acquire(); }
  ~PasswordSlot() { passwordSlots.release(); }
  PasswordSlot(const PasswordSlot&) = delete;
  PasswordSlot& operator=(const PasswordSlot&) = delete;
};

}  // namespace

// Empty when libsodium reports a failure, such as being unable to get the memory the run needs.
std::optional<std::string> hashPassword(std::string_view password) {
  PasswordSlot slot;
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  return std::string(hash);
}

bool verifyPassword(const std::string& hash, std::string_view password) {
  PasswordSlot slot;
  // The algorithm and its limits are read from the stored hash text itself.
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Unequal lengths return at once; only equal lengths reach sodium_memcmp, whose running time
  // doesn't depend on where the bytes differ.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zuvo::store
