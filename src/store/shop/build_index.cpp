/*
 * Reads a build's zip archive entry by entry and writes its index as JSON. Folders and links are
 * recorded at once. A regular file streams through a FileCutter, which hashes the whole file and
 * cuts it into content-defined chunks. Each chunk goes to one ChunkWriter, whose two packer
 * threads compress and store chunks while the caller keeps reading. After the last entry, finish
 * joins the packers and gives each chunk's packed size, and the file system is synced. Then the
 * chunk lists are filled in and the index is written. addChunksNamed reads an index back to
 * collect the chunk names it uses.
 */
#include "store/shop/build_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "base/chunker.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/zip_names.h"
#include "store/shop/chunks.h"
#include "store/shop/files.h"
#include "store/shop/zip_entry.h"
#include "store/shop/zip_size.h"

namespace zuvo::store {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A link's target is short; a longer entry is no link a launcher makes.
constexpr size_t kLinkTargetLimit = 4096;
// Chunks waiting for the packer: a few MiB at most.
constexpr size_t kQueuedChunks = 16;
constexpr int kPackers = 2;

// name is the SHA-256 hex of `bytes` before compression, as endChunk makes it.
struct Chunk {
  std::string name;
  std::string bytes;
};

// Packs and stores chunks on threads of their own while the archive is read, inflated and
// hashed on the caller's: packing takes the longer, so two share it.
class ChunkWriter {
 public:
  explicit ChunkWriter(const Store& store) : store_(store) {
    // Each thread runs run() until finish sets done_ and the queue is empty, so chunks already
    // queued are still drained.
    for (int i = 0; i < kPackers; i++) threads_.emplace_back([this] { run(); });
  }
  // finish also runs here, so an early return from indexBuild still joins both threads; a second
  // finish finds no joinable thread and only repeats the result.
  ~ChunkWriter() { finish(); }

  // False once storing has failed (the failure is then finish's).
  bool add(Chunk chunk) {
    std::unique_lock lock(mutex_);
    // The reader blocks while 16 chunks wait, which bounds memory; a failure also wakes it, so it
    // stops instead of waiting forever.
    roomLeft_.wait(lock, [&] { return queue_.size() < kQueuedChunks || failure_; });
    if (failure_) return false;
    queue_.push_back(std::move(chunk));
    work_.notify_one();
    return true;
  }

  // Waits for every chunk; gives each stored chunk's packed size by name.
  Result<std::map<std::string, int64_t>> finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      work_.notify_all();
    }
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    if (failure_) return std::unexpected(*failure_);
    return packed_;
  }

 private:
  void run() {
    ChunkPacker packer;
    while (true) {
      Chunk chunk;
      {
        std::unique_lock lock(mutex_);
        // The wait ends with an empty queue only once done_ is set, and that is the thread's only
        // way out.
        work_.wait(lock, [&] { return !queue_.empty() || done_; });
        if (queue_.empty()) return;
        chunk = std::move(queue_.front());
        queue_.pop_front();
        // One slot is now free, so one reader blocked in add may go on.
        roomLeft_.notify_one();
        // A chunk seen before (or being stored by the other packer) is stored once.
        if (failure_ || !claimed_.insert(chunk.name).second) continue;
      }
      // Packing and writing happen outside the lock, so both packers and the reader work at the
      // same time.
      auto stored = storeChunk(store_, chunk.name, chunk.bytes, packer);
      std::lock_guard lock(mutex_);
      if (stored) {
        packed_[chunk.name] = *stored;
      } else if (!failure_) {
        // Only the first error is kept; notify_all wakes a reader blocked in add so that it
        // returns false.
        failure_ = stored.error();
        roomLeft_.notify_all();
      }
    }
  }

  const Store& store_;
  std::mutex mutex_;
  std::condition_variable work_, roomLeft_;
  std::deque<Chunk> queue_;
  bool done_ = false;
  std::optional<Error> failure_;
  std::set<std::string> claimed_;          // chunks a packer has taken
  std::map<std::string, int64_t> packed_;  // each stored chunk's packed size
  std::vector<std::thread> threads_;
};

// size is the chunk's length before compression.
struct IndexedChunk {
  std::string name;
  size_t size = 0;
};

// One file's bytes cut into chunks and hashed as they stream past.
class FileCutter {
 public:
  explicit FileCutter(ChunkWriter& writer) : writer_(writer) {}

  // The whole-file hash and size see every byte. The cutter then looks for a cut point: with none,
  // the rest is held in current_ for the next call. With one, say 10 in a 25-byte piece, the first
  // 10 bytes end a chunk and the remaining 15 are examined again. Returns false once the writer
  // refuses a chunk.
  bool add(std::string_view bytes) {
    whole_.update(bytes);
    size_ += bytes.size();
    while (!bytes.empty()) {
      auto end = cutter_.cut(bytes);
      current_.append(bytes.substr(0, end.value_or(bytes.size())));
      if (!end) break;
      if (!endChunk()) return false;
      bytes.remove_prefix(*end);
    }
    return true;
  }

  // The bytes after the last cut become the final chunk; an empty file gives no chunks at all.
  bool finish() { return current_.empty() || endChunk(); }

  uint64_t size() const { return size_; }
  Sha256& whole() { return whole_; }
  const std::vector<IndexedChunk>& chunks() const { return chunks_; }

 private:
  // The chunk is listed in chunks_ even when the writer refuses it; the caller then stops anyway.
  bool endChunk() {
    std::string name = sha256Hex(current_);
    chunks_.push_back({name, current_.size()});
    bool taken = writer_.add({std::move(name), std::move(current_)});
    current_.clear();
    // current_ was moved from, so it is reserved again to hold a full chunk without growing.
    current_.reserve(kChunkMaximum);
    return taken;
  }

  ChunkWriter& writer_;
  ChunkCutter cutter_;
  Sha256 whole_;
  uint64_t size_ = 0;
  std::string current_;
  std::vector<IndexedChunk> chunks_;
};

// The entry's installed name by the rule extraction reads it by; none for one it leaves out.
std::optional<std::string> installedName(const ZipEntry& entry) {
  // A Unicode name, when present, wins and is read as UTF-8; otherwise general-purpose flag bit 11
  // (0x0800), which marks a UTF-8 name in the zip format, decides.
  bool unicode = !entry.unicodeName.empty();
  auto name = zipEntryName(unicode ? entry.unicodeName : entry.name,
                           unicode || (entry.flags & 0x0800) != 0);
  // Entries without a valid name, ones zipEntryLeftOut rejects, and "./" itself get no record.
  if (!name || zipEntryLeftOut(*name) || *name == "./") return std::nullopt;
  return name;
}

// "a/b//" becomes "a/b"; a folder's record keeps no trailing slash.
std::string withoutTrailingSlash(std::string name) {
  while (name.ends_with('/')) name.pop_back();
  return name;
}

}  // namespace

fs::path indexPath(const Store& store, const std::string& buildFile) {
  return store.indexesDir() / (buildFile + ".json");
}

// The chunks stay, because other builds may name them.
void removeBuildFiles(const Store& store, const std::string& buildFile) {
  removeQuietly(store.buildsDir() / buildFile);
  removeQuietly(indexPath(store, buildFile));
}

Result<void> indexBuild(const Store& store, const std::string& buildFile,
                        const std::string& archiveSha256) {
  fs::path archive = store.buildsDir() / buildFile;
  TRY_ASSIGN(UniqueFd fd, openForReading(archive));
  auto entries = zipEntries(fd.get());
  if (!entries) return serverFault("index " + buildFile + ": " + entries.error().message);

  json files = json::array();
  // The chunk lists are attached after finish, because packed sizes are known only then;
  // fileChunks[i] belongs to files[chunkedFiles[i]].
  std::vector<std::vector<IndexedChunk>> fileChunks;  // of files[i], in order
  std::vector<size_t> chunkedFiles;                   // their places in `files`
  // The writer lives across the whole loop, so chunks shared between files in this archive are
  // claimed and stored once.
  ChunkWriter writer(store);
  for (const ZipEntry& entry : *entries) {
    auto name = installedName(entry);
    if (!name) continue;
    ZipEntryKind kind = zipEntryKind(entry.system, entry.attributes, *name);
    json file = {{"path", withoutTrailingSlash(*name)}};
    if (kind.folder) {
      file["folder"] = true;
      files.push_back(std::move(file));
      continue;
    }
    if (kind.link) {
      std::string target;
      // Returning false stops the read once the target passes 4096 bytes; a failed read or an
      // oversized target fails the whole index.
      auto read = readZipEntry(fd.get(), entry, [&](std::string_view bytes) {
        target.append(bytes);
        return target.size() <= kLinkTargetLimit;
      });
      if (!read || target.size() > kLinkTargetLimit)
        return serverFault("index " + buildFile + ": link " + *name);
      file["link"] = target;
      files.push_back(std::move(file));
      continue;
    }
    FileCutter cutter(writer);
    bool taken = true;
    auto read = readZipEntry(fd.get(), entry, [&](std::string_view bytes) {
      taken = cutter.add(bytes);
      return taken;
    });
    // The last chunk is flushed only when the whole entry was read and every chunk was accepted.
    if (read && taken) taken = cutter.finish();
    // taken is tested before read, so a storing failure, not the read's outcome, decides the error
    // reported.
    if (!taken) break;  // storing failed: finish() below says why
    if (!read) return serverFault("index " + buildFile + ": " + read.error().message);
    TRY_ASSIGN(std::string digest, cutter.whole().hex());
    file["mode"] = kind.permission;
    file["size"] = cutter.size();
    file["sha256"] = digest;
    // The place is taken before the push, so it is the new record's index in files.
    chunkedFiles.push_back(files.size());
    fileChunks.push_back(cutter.chunks());
    files.push_back(std::move(file));
  }
  TRY_ASSIGN(auto packed, writer.finish());
  // The chunks reach the disk before the index that names them.
  if (::syncfs(fd.get()) != 0) logLine("syncfs before index: failed");
  for (size_t i = 0; i < chunkedFiles.size(); i++) {
    json list = json::array();
    for (const IndexedChunk& chunk : fileChunks[i]) {
      auto found = packed.find(chunk.name);
      // A chunk missing from packed was never stored, so the index fails rather than name it.
      if (found == packed.end()) return serverFault("index " + buildFile + ": chunk lost");
      // Each chunk is written as [name, unpacked size, packed size]; repeated chunks share one
      // packed size, since one name means the same bytes.
      list.push_back(json::array({chunk.name, chunk.size, found->second}));
    }
    files[chunkedFiles[i]]["chunks"] = std::move(list);
  }
  struct stat info {};
  // The archive size comes from the open descriptor, the same file that was read.
  if (::fstat(fd.get(), &info) != 0) return serverFault("index " + buildFile + ": fstat");
  json index = {
      {"format", kIndexFormat},
      {"archive", {{"size", static_cast<int64_t>(info.st_size)}, {"sha256", archiveSha256}}},
      {"files", std::move(files)}};
  return writeFileDurably(indexPath(store, buildFile), index.dump());
}

Result<void> addChunksNamed(const fs::path& index, std::set<std::string>& named) {
  TRY_ASSIGN(std::string text, readFile(index));
  // Parsing uses no callback and no exceptions; bad JSON yields a discarded value, which fails the
  // object check.
  json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("files") || !parsed["files"].is_array())
    return zuvo::fail("index unreadable");
  for (const json& file : parsed["files"]) {
    // Folders, links and malformed records have no "chunks" and add nothing; in a chunk entry only
    // a string first element counts.
    if (!file.is_object() || !file.contains("chunks")) continue;
    for (const json& chunk : file["chunks"]) {
      if (chunk.is_array() && !chunk.empty() && chunk[0].is_string())
        named.insert(chunk[0].get<std::string>());
    }
  }
  return {};
}

}  // namespace zuvo::store
