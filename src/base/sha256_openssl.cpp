/*
 * Backs Sha256 with an OpenSSL digest context, which State's deleter frees. ok_ records whether
 * every step so far succeeded; once it is false, update does nothing and hex reports the failure.
 */
#include <openssl/evp.h>

#include "base/hex.h"
#include "base/sha256.h"

namespace zuvo {

struct Sha256::State {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // A null context from EVP_MD_CTX_new or a refused init leaves ok_ false.
  ok_ = state_->context && EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, size_t size) {
  if (ok_ && EVP_DigestUpdate(state_->context.get(), data, size) != 1) ok_ = false;
}

Result<std::string> Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok_ || EVP_DigestFinal_ex(state_->context.get(), digest, &length) != 1) {
    ok_ = false;
    return fail("sha256: the digest failed");
  }
  // A second call to hex therefore fails instead of finishing the context twice.
  ok_ = false;  // finished; a context is not fed again
  return toHex(digest, length);
}

}  // namespace zuvo
