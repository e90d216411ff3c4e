/*
 * Keeps the chunk folder. A ChunkPacker reuses one zstd context and one output buffer for every
 * chunk it compresses. storeChunk returns at once for a chunk already on disk; otherwise it writes
 * a temporary file and renames it into the subfolder named by the chunk's first two digits.
 * removeUnnamedChunks walks the folder and deletes files no index names.
 */
#include "store/shop/chunks.h"

#include <zstd.h>

#include <optional>
#include <system_error>

#include "base/files.h"
#include "base/hex.h"
#include "base/log.h"
#include "store/shop/crypto.h"
#include "store/shop/files.h"

namespace zuvo::store {

namespace fs = std::filesystem;

bool isChunkName(std::string_view name) {
  return isHex(name, 64);
}

fs::path chunkPath(const Store& store, std::string_view name) {
  // A name "ab12…" maps to chunks/ab/ab12….
  return store.chunksDir() / std::string(name.substr(0, 2)) / std::string(name);
}

// ZSTD_createCCtx may give null; pack then reports a fault instead of compressing.
ChunkPacker::ChunkPacker() : context_(ZSTD_createCCtx()) {}
ChunkPacker::~ChunkPacker() {
  ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(context_));
}

// The returned view points into packed_ and stays valid only until this packer's next pack.
Result<std::string_view> ChunkPacker::pack(std::string_view bytes) {
  if (!context_) return serverFault("zstd: no context");
  // compressBound is the worst case, so compression cannot run out of room.
  packed_.resize(ZSTD_compressBound(bytes.size()));
  size_t size = ZSTD_compressCCtx(static_cast<ZSTD_CCtx*>(context_), packed_.data(), packed_.size(),
                                  bytes.data(), bytes.size(), 3);
  if (ZSTD_isError(size)) return serverFault(std::string("zstd: ") + ZSTD_getErrorName(size));
  return std::string_view(packed_.data(), size);
}

Result<int64_t> storeChunk(const Store& store, std::string_view name, std::string_view bytes,
                           ChunkPacker& packer) {
  fs::path target = chunkPath(store, name);
  std::error_code error;
  // An existing file's size is its packed size, returned without writing again.
  auto size = fs::file_size(target, error);
  if (!error) {
    // Touched, so that a sweep by another store process on the same folder sees it in use.
    fs::last_write_time(target, fs::file_time_type::clock::now(), error);
    return static_cast<int64_t>(size);
  }
  TRY_ASSIGN(std::string_view packed, packer.pack(bytes));
  TRY_STATUS(makeFolder(target.parent_path()));
  fs::path temporary = target;
  // A random suffix gives each writer a temporary of its own.
  temporary += ".tmp-" + randomHex(6);
  auto written = zuvo::writeFile(temporary, packed, 0644, Sync::no);
  if (written) {
    fs::rename(temporary, target, error);
    if (error) written = zuvo::fail("rename chunk: " + error.message());
  }
  // The temporary is removed on any failure, so a failed write leaves no stray file.
  if (!written) {
    fs::remove(temporary, error);
    return serverFault("store chunk: " + written.error().message);
  }
  return static_cast<int64_t>(packed.size());
}

int removeUnnamedChunks(const Store& store, const std::set<std::string>& named,
                        std::optional<fs::file_time_type> before) {
  int removed = 0;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(store.chunksDir(), error)) {
    if (!entry.is_regular_file(error)) continue;
    std::string name = entry.path().filename().string();
    if (named.contains(name)) continue;
    // Without `before`, every unnamed file goes; with it, files changed at or after that time
    // stay.
    if (before) {
      auto changed = entry.last_write_time(error);
      if (error || changed >= *before) continue;
    }
    fs::remove(entry.path(), error);
    if (error) {
      logLine("remove chunk " + name + ": " + error.message());
      continue;
    }
    removed++;
  }
  // A listing error ends the walk early; the chunks removed so far are still counted.
  if (error) logLine("listing chunks: " + error.message());
  return removed;
}

}  // namespace zuvo::store
