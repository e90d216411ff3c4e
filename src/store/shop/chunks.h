#pragma once
// The chunk folder: every chunk of every build, stored once under its SHA-256 (the hash of its
// bytes before compression) and compressed with zstd, in "chunks/<first two digits>/<name>".
// A chunk file, once there, never changes: its name is its content.
//
// Threads: any. Two writers of one chunk each write a temporary of their own and rename it
// into place; both renames leave the same bytes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/store.h"

namespace zuvo::store {

// 64 lower-case hex digits: the only names a chunk request may use.
bool isChunkName(std::string_view name);
std::filesystem::path chunkPath(const Store& store, std::string_view name);

// Compresses one chunk's bytes; zstd level 3, as a single frame that states its size.
class ChunkPacker {
 public:
  ChunkPacker();
  ~ChunkPacker();
  ChunkPacker(const ChunkPacker&) = delete;
  ChunkPacker& operator=(const ChunkPacker&) = delete;
  Result<std::string_view> pack(std::string_view bytes);

 private:
  void* context_;  // ZSTD_CCtx
  std::string packed_;
};

// Stores a chunk unless it is there already; gives the size of its file. Not synced: the
// caller syncs the file system once, before anything names the chunk.
Result<int64_t> storeChunk(const Store& store, std::string_view name, std::string_view bytes,
                           ChunkPacker& packer);

// Removes every chunk file that `named` leaves out (and temporaries of writes cut off by a
// kill). A file newer than `before` stays: another store process may be writing its build.
int removeUnnamedChunks(const Store& store, const std::set<std::string>& named,
                        std::optional<std::filesystem::file_time_type> before);

}  // namespace zuvo::store
