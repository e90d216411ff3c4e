/*
 * Backs Sha256 with libsodium's streaming SHA-256 state, with ok_ tracking failures as in the
 * OpenSSL hasher.
 */
#include <sodium.h>

#include "base/hex.h"
#include "base/sha256.h"

namespace zuvo {

struct Sha256::State {
  crypto_hash_sha256_state hash;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // sodium_init returns 1 when the library is already set up, so only a negative result counts as
  // a failure.
  ok_ = sodium_init() >= 0 && crypto_hash_sha256_init(&state_->hash) == 0;
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, size_t size) {
  if (ok_ &&
      crypto_hash_sha256_update(&state_->hash, static_cast<const unsigned char*>(data), size) != 0)
    ok_ = false;
}

Result<std::string> Sha256::hex() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  if (!ok_ || crypto_hash_sha256_final(&state_->hash, digest) != 0) {
    ok_ = false;
    return fail("sha256: the digest failed");
  }
  ok_ = false;  // finished; a state is not fed again
  // The digest is crypto_hash_sha256_BYTES, 32 bytes, which gives 64 hex digits.
  return toHex(digest, sizeof digest);
}

}  // namespace zuvo
