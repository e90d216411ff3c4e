#include "base/sha256.h"

#include <cstdlib>
#include <vector>

#include "base/files.h"
#include "base/hex.h"
#include "platform/system/files.h"

namespace zuvo {

std::string sha256Hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  auto hex = digest.hex();
  // SHA-256 in memory fails only when memory runs out; an empty digest would let
  // different secrets compare equal, so stop instead.
  if (!hex) std::abort();
  return *hex;
}

Result<FileDigest> sha256File(int fd, std::string_view name) {
  Sha256 digest;
  std::vector<char> block(1 << 20);
  FileDigest result;
  for (;;) {
    auto got = platform::readAt(fd, block.data(), block.size(), static_cast<uint64_t>(result.size));
    if (!got) return fail("read " + std::string(name) + ": " + got.error().message);
    if (*got == 0) break;
    digest.update(block.data(), *got);
    result.size += static_cast<int64_t>(*got);
  }
  TRY_ASSIGN(result.sha256, digest.hex());
  return result;
}

}  // namespace zuvo
