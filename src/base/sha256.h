#pragma once
// SHA-256 fed in pieces: OpenSSL on Linux (it uses the CPU's SHA instructions), libsodium where
// OpenSSL is not built (Windows). Each hasher belongs to one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvo {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  // False when the library refused a step; the digest is then unusable.
  bool ok() const { return ok_; }
  void update(const void* data, size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Finishes the digest: 64 lower-case hex digits, or a failure when a step was refused.
  Result<std::string> hex();

 private:
  struct State;  // the library's own, in sha256_<library>.cpp
  std::unique_ptr<State> state_;
  bool ok_ = false;
};

// The digest of bytes at hand, as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

struct FileDigest {
  int64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};
// Size and digest of an open file, read from its start in large blocks (the position is left
// alone); `name` goes into failure messages.
Result<FileDigest> sha256File(int fd, std::string_view name);

}  // namespace zuvo
