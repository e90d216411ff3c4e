/*
 * Wraps libsodium for random hex, Argon2id password hashing and verification, and constant-time
 * comparison. Hashing and verifying each hold one of two semaphore slots for the whole call, so at
 * most two run at once.
 */
#include "store/shop/crypto.h"

#include <sodium.h>

#include <semaphore>
#include <vector>

namespace zuvo::store {

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  // Hex doubles the length: randomHex(6) gives 12 characters.
  randombytes_buf(buffer.data(), buffer.size());
  return toHex(buffer.data(), buffer.size());
}

namespace {

// Each Argon2id run takes 64 MiB and a good share of a core; a burst of sign-ins waits here
// instead of exhausting memory.
std::counting_semaphore<2> passwordSlots(2);

// The slot is released in the destructor, so every return path frees it.
class PasswordSlot {
 public:
  PasswordSlot() { passwordSlots.acquire(); }
  ~PasswordSlot() { passwordSlots.release(); }
  PasswordSlot(const PasswordSlot&) = delete;
  PasswordSlot& operator=(const PasswordSlot&) = delete;
};

}  // namespace

std::optional<std::string> hashPassword(std::string_view password) {
  PasswordSlot slot;
  char hash[crypto_pwhash_STRBYTES];
  // Any nonzero result, such as failing to get the 64 MiB, gives nullopt rather than a partial
  // hash.
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  return std::string(hash);
}

bool verifyPassword(const std::string& hash, std::string_view password) {
  PasswordSlot slot;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Differing sizes return false at once; equal sizes are compared in time that does not depend on
  // where the bytes differ.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zuvo::store
