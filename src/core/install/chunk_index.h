#pragma once
// A build's chunk index as the store serves it: what an update or a repair puts together from
// chunks (the ones the installed version holds already, and the ones it downloads) in place
// of downloading the whole archive. Read from outside, so judged as a hostile archive is: a
// path or link that would leave the game's folder, a name this system reads otherwise, a path
// listed twice or below a file, sizes that disagree, and chunks that are not what they say
// are refused as a whole.
//
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvo {

// The largest chunk the store cuts; a chunk that says more is refused.
inline constexpr uint32_t kLargestChunk = 256 * 1024;

struct IndexChunk {
  std::string name;     // the SHA-256 of its bytes, 64 lower-case hex digits
  uint32_t size = 0;    // bytes
  uint32_t packed = 0;  // bytes as sent (zstd)
};

struct IndexEntry {
  enum class Kind { file, folder, link };
  Kind kind = Kind::file;
  std::string path;    // "/" between parts, below the game's folder
  unsigned mode = 0;   // permission bits (files); 0 when the archive's maker recorded none
  uint64_t size = 0;   // files
  std::string sha256;  // files
  std::string target;  // links
  std::vector<IndexChunk> chunks;  // files, in order; together exactly `size` bytes
};

struct ChunkIndex {
  uint64_t archiveSize = 0;
  std::string archiveSha256;
  std::vector<IndexEntry> entries;  // in the archive's order
};

// The parts of a "/"-separated path, empty ones included.
std::vector<std::string> pathParts(std::string_view path);

// The index in `text` (format 1), or the reason it is refused (English, for the log; the
// failure's code is kArchiveNameFault for a path or link and kArchiveFault otherwise).
Result<ChunkIndex> readChunkIndex(std::string_view text);

// The bytes of one chunk from what the store sent for it: refused unless they unpack to
// exactly the chunk's size and their SHA-256 is its name.
Result<std::string> unpackChunk(std::string_view packed, const IndexChunk& chunk);

}  // namespace zuvo
