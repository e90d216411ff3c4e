#include "base/sha256.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/files.h"
#include "base/hex.h"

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
    ssize_t got = ::pread(fd, block.data(), block.size(), result.size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("read " + std::string(name) + ": " + systemError(errno));
    }
    if (got == 0) break;
    digest.update(block.data(), static_cast<size_t>(got));
    result.size += got;
  }
  TRY_ASSIGN(result.sha256, digest.hex());
  return result;
}

}  // namespace zuvo
