// Updating or repairing an installed game from chunks: only what the installed version lacks
// is downloaded.

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/chunker.h"
#include "base/files.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/text.h"
#include "core/install/chunk_index.h"
#include "core/install/games.h"
#include "core/settings.h"
#include "core/store_client/http.h"
#include "platform/names.h"
#include "platform/system/files.h"

namespace zuvo {

namespace fs = std::filesystem;

namespace {

// Chunks cost more than the archive past this share of it (requests, their records, and the
// chunks' packing being a little worse than the archive's): the archive is downloaded then.
constexpr double kMostOfArchive = 0.7;
// A new batch starts at 256 chunks, or once the batch's packed bytes reach 4 MiB. The byte test
// runs before adding, so a batch can pass 4 MiB by one chunk. For example, chunks of 1 MiB packed
// go four to a batch.
constexpr size_t kBatchChunks = 256;               // the store's most per request
constexpr uint64_t kBatchBytes = 4 * 1024 * 1024;  // packed, per request
// fetch starts two extra threads and works in the calling thread as well, so up to three requests
// run at once.
constexpr int kParallelBatches = 3;                // a round trip costs nothing per chunk
// Body limit for the index answer: send keeps at most this many bytes and cuts the rest without
// failing.
constexpr uint64_t kLargestIndex = 256 * 1024 * 1024;
// Size of each read from an installed file in installedChunks.
constexpr size_t kReadBlock = 1024 * 1024;

// Messages the person reads; the English detail goes to the log.
constexpr const char* kChunkDownloadBroke = "โหลดไม่สำเร็จ เน็ตหลุดระหว่างโหลด ลองใหม่อีกครั้ง";
constexpr const char* kChunkRefused = "ข้อมูลเกมที่โหลดมาเสียหาย ลองใหม่อีกครั้ง";
constexpr const char* kInstalledChanged = "ไฟล์เกมในเครื่องเปลี่ยนระหว่างอัปเดต ปิดเกมแล้วลองใหม่";
constexpr const char* kWriteFailed = "เขียนไฟล์เกมลงเครื่องไม่ได้ ตรวจว่าโฟลเดอร์เกมเขียนได้แล้วลองใหม่";
constexpr const char* kNoGameInBuild = "ในไฟล์เกมไม่มีตัวเกม แจ้งร้านให้อัปโหลดใหม่";
constexpr const char* kDiskFilledUp = "ที่ว่างในเครื่องไม่พอ เครื่องเต็มระหว่างแตกไฟล์เกม ลบไฟล์ที่ไม่ใช้แล้วลองใหม่";

// An answer that is not what was asked for (refused as a whole, never kept).
std::unexpected<Error> wrongAnswer(std::string detail) {
  // kArchiveFault is the code fetchBatch looks for to tell a refused answer from a broken
  // download.
  Error error;
  error.message = "chunks: " + std::move(detail);
  error.code = kArchiveFault;
  return std::unexpected(std::move(error));
}

// The person reads `thai`; the log gets what went wrong.
std::unexpected<Error> failLogged(const char* thai, const std::string& detail) {
  logLine("update from chunks: " + detail);
  return fail(thai);
}

// Where the installed game holds a chunk.
struct ChunkPlace {
  // offset is where the chunk's first byte sits in that file.
  std::string path;  // as the file list names it
  uint64_t offset = 0;
};

// The chunks of the installed files that the new build wants, cut as the store cuts them.
// Only files its list names, never through a link; a file that can't be read gives none.
std::map<std::string, ChunkPlace> installedChunks(const fs::path& root,
                                                  const std::vector<UnpackedFile>& files,
                                                  const std::set<std::string>& wanted,
                                                  std::stop_token stop) {
  // Each listed file is read in 1 MiB blocks through a fresh ChunkCutter. Bytes gather in `chunk`
  // until the cutter reports a boundary. Only hashes in `wanted` are recorded, and the first place
  // found is kept. A stop ends the walk early with a partial map, and the caller checks stop
  // afterwards.
  std::map<std::string, ChunkPlace> places;
  std::string buffer(kReadBlock, '\0');
  for (const UnpackedFile& file : files) {
    if (stop.stop_requested()) break;
    fs::path path = gameFile(root, file.path);
    if (throughLink(root, path)) continue;
    auto in = platform::openForReading(path, platform::Follow::no);
    if (!in) continue;
    ChunkCutter cutter;
    std::string chunk;
    uint64_t at = 0;
    // Records the place at the chunk's start, then advances past it. Chunks of 100 and 50 bytes
    // are recorded at offsets 0 and 100.
    auto endChunk = [&] {
      std::string name = sha256Hex(chunk);
      if (wanted.contains(name)) places.try_emplace(name, ChunkPlace{file.path, at});
      at += chunk.size();
      chunk.clear();
    };
    while (true) {
      auto n = platform::readSome(in->get(), buffer.data(), buffer.size());
      // A read failure ends the file like its end. A place recorded from bad bytes is caught
      // later, because chunkBytes hashes the bytes again.
      if (!n || *n == 0) break;
      std::string_view rest(buffer.data(), *n);
      while (!rest.empty()) {
        // The answer is taken as an offset into `rest`. Without one, all of `rest` belongs to the
        // current chunk and the cutter carries on with the next block.
        auto end = cutter.cut(rest);
        chunk.append(rest.substr(0, end.value_or(rest.size())));
        if (!end) break;
        endChunk();
        rest.remove_prefix(*end);
      }
    }
    // The tail after the last boundary is a chunk too.
    if (!chunk.empty()) endChunk();
  }
  return places;
}

// Downloads chunks in a few batched requests at once into `folder`, one file per chunk
// named by it, each checked against its name before it is kept. Chunks there already (an
// earlier try) are not asked for again.
class ChunkFetcher {
 public:
  // `counted` gets 4 plus the packed length for each chunk kept, called from up to three threads
  // at once.
  ChunkFetcher(const StoreClient& store, fs::path folder, std::function<void(int64_t)> counted)
      : store_(store), folder_(std::move(folder)), counted_(std::move(counted)) {}

  Status fetch(const std::vector<IndexChunk>& chunks, std::stop_token stop) {
    std::vector<std::vector<IndexChunk>> batches;
    uint64_t bytes = 0;
    for (const IndexChunk& chunk : chunks) {
      if (batches.empty() || batches.back().size() == kBatchChunks || bytes >= kBatchBytes) {
        batches.emplace_back();
        bytes = 0;
      }
      batches.back().push_back(chunk);
      bytes += chunk.packed;
    }
    // Each worker claims the next unclaimed batch index.
    std::atomic<size_t> next = 0;
    // A separate stop source lets one failed batch stop the others. The caller's stop is forwarded
    // into it.
    std::stop_source cancel;
    std::stop_callback forward(stop, [&] { cancel.request_stop(); });
    std::mutex failureMutex;
    std::optional<Error> failure;
    auto worker = [&] {
      for (size_t i = next++; i < batches.size() && !cancel.stop_requested(); i = next++) {
        if (auto got = fetchBatch(batches[i], cancel.get_token()); !got) {
          std::lock_guard lock(failureMutex);
          // Only the first failure is kept and returned.
          if (!failure) failure = got.error();
          cancel.request_stop();
        }
      }
    };
    {
      // The jthreads join when the block ends, so `failure` is read only after every worker is
      // done.
      std::vector<std::jthread> workers;
      for (int i = 1; i < kParallelBatches; i++) workers.emplace_back(worker);
      worker();
    }
    if (failure) return std::unexpected(*failure);
    // Reached when a stop ended the work before any batch failed.
    if (stop.stop_requested()) return fail("stopped");
    return {};
  }

 private:
  // Posts the batch's names. The answer gives a record per asked chunk, in asking order: a 4-byte
  // big-endian length, then that many packed bytes.
  Status fetchBatch(const std::vector<IndexChunk>& batch, std::stop_token stop) {
    nlohmann::json names = nlohmann::json::array();
    for (const IndexChunk& chunk : batch) names.push_back(chunk.name);
    HttpRequest request;
    request.method = "POST";
    request.url = store_.server() + "/api/chunks";
    request.stop = stop;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = nlohmann::json{{"chunks", names}}.dump();
    store_.authorize(request);

    size_t at = 0;  // the chunk whose record comes next
    std::string record;
    HttpStream handlers;
    handlers.onHead = [&](const HttpAnswer& head) -> Status {
      if (head.status != 200) return wrongAnswer("status " + std::to_string(head.status));
      return {};
    };
    handlers.onData = [&](std::string_view data) -> Status {
      record.append(data);
      // Data arrives in arbitrary pieces, so `record` gathers them. A record is used only once its
      // 4 + length bytes are all present.
      while (record.size() >= 4) {
        if (at == batch.size()) return wrongAnswer("more than asked");
        // Big-endian: bytes 00 00 01 00 give 256.
        auto length = (static_cast<uint32_t>(static_cast<unsigned char>(record[0])) << 24) |
                      (static_cast<uint32_t>(static_cast<unsigned char>(record[1])) << 16) |
                      (static_cast<uint32_t>(static_cast<unsigned char>(record[2])) << 8) |
                      static_cast<uint32_t>(static_cast<unsigned char>(record[3]));
        // The length is checked against the index as soon as its 4 bytes arrive, so a wrong length
        // never makes the body wait.
        if (length != batch[at].packed) return wrongAnswer("record of another length");
        if (record.size() < 4 + length) break;
        TRY_ASSIGN(std::string bytes,
                   unpackChunk(std::string_view(record).substr(4, length), batch[at]));
        // Each chunk is written out at once, so a later try finds it on disk and doesn't ask for
        // it again.
        TRY_STATUS(keep(batch[at].name, bytes));
        // 4 + length matches the 4 per chunk that buildFromChunks adds to its total.
        counted_(4 + length);
        record.erase(0, 4 + length);
        at++;
      }
      return {};
    };
    auto answered = transferClient().stream(request, handlers);
    if (!answered) {
      logLine("chunks: " + answered.error().message);
      // A handler's refusal keeps its code through stream(), which picks the message shown.
      return fail(answered.error().code == kArchiveFault ? kChunkRefused : kChunkDownloadBroke);
    }
    // The answer ended before every record came.
    if (at != batch.size()) {
      logLine("chunks: " + std::to_string(at) + " of " + std::to_string(batch.size()) +
              " came (status " + std::to_string(answered->status) + ")");
      return fail(kChunkDownloadBroke);
    }
    return {};
  }

  // The chunk is written under a ".tmp" name and then renamed. A cut-off write therefore never
  // stands at the chunk's own name, which is the only name the exists check counts.
  Status keep(const std::string& name, std::string_view bytes) {
    fs::path target = folder_ / pathFromUtf8(name);
    fs::path temporary = target;
    temporary += ".tmp";
    TRY_STATUS(writeFile(temporary, bytes, 0600));
    return platform::renameFile(temporary, target);
  }

  const StoreClient& store_;
  const fs::path folder_;
  std::function<void(int64_t)> counted_;
};

// Writes the new build into `fresh` from chunks: read from the installed files where they
// are (checked by hash as they are read) or from the downloaded ones. Links come last, so
// that nothing is written through one; every folder on a file's way is opened without
// following a link.
class VersionWriter {
 public:
  // places_ is held by reference, so the map must outlive the writer.
  VersionWriter(fs::path installed, fs::path downloaded,
                const std::map<std::string, ChunkPlace>& places)
      : installed_(std::move(installed)), downloaded_(std::move(downloaded)), places_(places) {}

  // First pass handles folders and files in index order; second pass makes links. A failure leaves
  // a partial `fresh` for the caller to remove.
  Result<std::vector<UnpackedFile>> write(const ChunkIndex& index, const fs::path& fresh,
                                          std::stop_token stop) {
    std::error_code ec;
    fs::create_directories(fresh, ec);
    if (ec) return fail(kWriteFailed);
    auto opened = platform::Folder::open(fresh);
    if (!opened) return failLogged(kWriteFailed, opened.error().message);
    platform::Folder root = std::move(*opened);
    std::vector<UnpackedFile> files;
    for (const IndexEntry& entry : index.entries) {
      if (stop.stop_requested()) return fail("stopped");
      if (entry.kind == IndexEntry::Kind::link) continue;
      std::vector<std::string> parts = pathParts(entry.path);
      bool leaf = entry.kind == IndexEntry::Kind::file;
      // A folder's path is walked through all its parts; a file's path only up to its parent.
      TRY_ASSIGN(platform::Folder folder,
                 openFolders(root, parts, leaf ? parts.size() - 1 : parts.size()));
      if (!leaf) continue;
      TRY_ASSIGN(UnpackedFile file, writeFile(folder, parts.back(), entry));
      files.push_back(std::move(file));
    }
    for (const IndexEntry& entry : index.entries) {
      if (entry.kind != IndexEntry::Kind::link) continue;
      std::vector<std::string> parts = pathParts(entry.path);
      TRY_ASSIGN(platform::Folder folder, openFolders(root, parts, parts.size() - 1));
      if (auto made = folder.makeLink(parts.back(), entry.target); !made)
        return failLogged(kWriteFailed, made.error().message);
    }
    return files;
  }

 private:
  // Starts from a duplicate of root and steps through `count` parts. If a part is a link, the
  // failure is logged as a path through a link.
  static Result<platform::Folder> openFolders(const platform::Folder& root,
                                              const std::vector<std::string>& parts, size_t count) {
    TRY_ASSIGN(platform::Folder at, root.duplicate());
    for (size_t i = 0; i < count; i++) {
      bool link = false;
      auto next = at.child(parts[i], &link);
      if (!next)
        return failLogged(kWriteFailed, link ? "path through a link" : next.error().message);
      at = std::move(*next);
    }
    return at;
  }

  Result<UnpackedFile> writeFile(const platform::Folder& folder, const std::string& name,
                                 const IndexEntry& entry) {
    bool link = false;
    // Adding 0600 lets the owner read and write even when no mode was recorded: mode 0 gives 0600,
    // and 0755 stays 0755.
    auto created = folder.createFile(name, entry.mode | 0600, &link);
    if (!created)
      return failLogged(kWriteFailed, link ? "path through a link" : created.error().message);
    Sha256 whole;
    // Chunks are written in order while one digest runs over all of them. That digest is compared
    // with the file's hash at the end.
    for (const IndexChunk& chunk : entry.chunks) {
      TRY_ASSIGN(std::string bytes, chunkBytes(chunk));
      whole.update(bytes);
      if (auto written = writeAll(created->get(), bytes); !written) {
        bool full = written.error().code == platform::kDiskFull;
        return failLogged(full ? kDiskFilledUp : kWriteFailed, written.error().message);
      }
    }
    TRY_ASSIGN(std::string digest, whole.hex());
    if (digest != entry.sha256) return failLogged(kChunkRefused, entry.path + ": another file");
    // entry.size equals the sum of its chunks, as readChunks checked.
    return UnpackedFile{entry.path, static_cast<int64_t>(entry.size), digest};
  }

  // A chunk's bytes from where they are, checked by its name.
  Result<std::string> chunkBytes(const IndexChunk& chunk) {
    // An installed place is tried first, read at its offset and hashed again. A file that won't
    // open reads as 0 bytes, which never matches a chunk of at least one byte, so it is reported
    // as changed.
    std::string bytes;
    if (auto place = places_.find(chunk.name); place != places_.end()) {
      auto in =
          platform::openForReading(gameFile(installed_, place->second.path), platform::Follow::no);
      bytes.resize(chunk.size);
      auto n = in ? platform::readAt(in->get(), bytes.data(), bytes.size(), place->second.offset)
                  : Result<size_t>(0);
      if (!n || *n != bytes.size() || sha256Hex(bytes) != chunk.name)
        return failLogged(kInstalledChanged, place->second.path + " changed since it was read");
      return bytes;
    }
    // Otherwise the chunk comes from its downloaded file, hashed again here.
    auto read = readFile(downloaded_ / pathFromUtf8(chunk.name));
    if (!read || sha256Hex(*read) != chunk.name)
      return failLogged(kChunkRefused, "downloaded chunk " + chunk.name + " unreadable");
    return std::move(*read);
  }

  const fs::path installed_, downloaded_;
  const std::map<std::string, ChunkPlace>& places_;
};

}  // namespace

// The folder stays between tries, so chunks fetched before are reused.
fs::path Games::downloadedChunks(const std::string& id) const {
  return dataDir_ / "tmp" / pathFromUtf8(id + ".chunks");
}

// nullopt means the archive should be downloaded instead; a failure is returned as such. The steps
// run in order: check the installed game, fetch and read the index, compare installed chunks,
// fetch the missing ones, then write the ".new" folder.
Result<std::optional<Games::ChunkedBuild>> Games::buildFromChunks(const std::string& id,
                                                                  std::stop_token stop) {
  const fs::path final = gameFolder(id);
  std::error_code ec;
  // Reuse needs a recorded game, its folder and its file list.
  if (!state_.game(id) || !fs::is_directory(final, ec)) return std::nullopt;
  auto listed = recordedFiles(id);
  if (!listed) return std::nullopt;  // nothing known to reuse

  HttpRequest request;
  request.url = store_.server() + "/api/index/" + id + "/" + settings::platform;
  request.stop = stop;
  store_.authorize(request);
  auto answer = transferClient().send(request, kLargestIndex);
  if (!answer || answer->status != 200) return std::nullopt;  // an older store, or no index
  auto index = readChunkIndex(answer->body);
  if (!index) {
    logLine("install " + id + ": " + index.error().message + "; downloading the archive");
    return std::nullopt;
  }
  ChunkedBuild build;
  // installedAt stays 0 until the build is written.
  build.game = InstalledGame{answer->header("X-Version"), answer->header("X-Entry"), 0};
  if (build.game.entry.empty() || build.game.entry.find("..") != std::string::npos ||
      !platform::entryNameAllowed(build.game.entry))
    return std::nullopt;

  // Folders and links have size 0, so `unpacked` counts file bytes only for the room check. A
  // failed check is returned as a failure, not a fallback.
  std::set<std::string> wanted;
  uint64_t unpacked = 0;
  for (const IndexEntry& entry : index->entries) {
    unpacked += entry.size;
    for (const IndexChunk& chunk : entry.chunks) wanted.insert(chunk.name);
  }
  TRY_STATUS(checkUnpackRoom(unpacked, homeOf(id)));
  jobs_.emitTask([&] {
    Task task;
    task.id = id;
    task.kind = "install";
    task.phase = "compare";
    return task;
  }());
  auto places = installedChunks(final, *listed, wanted, stop);
  if (stop.stop_requested()) return fail("stopped");

  const fs::path folder = downloadedChunks(id);
  std::vector<IndexChunk> missing;
  std::set<std::string> asked;
  // Repeated chunks are counted once. Chunks already on disk from an earlier try are skipped. Each
  // fetched chunk adds 4 for its length prefix.
  uint64_t toFetch = 0, reused = 0;
  for (const IndexEntry& entry : index->entries) {
    for (const IndexChunk& chunk : entry.chunks) {
      if (places.contains(chunk.name)) {
        reused += chunk.size;
        continue;
      }
      if (!asked.insert(chunk.name).second || fs::exists(folder / pathFromUtf8(chunk.name), ec))
        continue;
      missing.push_back(chunk);
      toFetch += chunk.packed + 4;
    }
  }
  // For a 100 MB archive, fetching 75 MB of chunks passes the 70 MB line, so the archive is
  // downloaded instead.
  if (static_cast<double>(toFetch) > kMostOfArchive * static_cast<double>(index->archiveSize)) {
    logLine("install " + id + ": chunks would cost " + std::to_string(toFetch) +
            " bytes; downloading the archive");
    return std::nullopt;
  }

  fs::create_directories(folder, ec);
  Task task;
  task.id = id;
  task.kind = "install";
  task.phase = "download";
  task.total = static_cast<int64_t>(toFetch);
  task.note = "ใช้ข้อมูลที่มีในเครื่อง " + sizeText(reused) + " · โหลดเพิ่ม " + sizeText(toFetch);
  Progress progress(jobs_, task);
  progress.add(0);
  std::mutex progressMutex;
  // The lock is needed because the fetcher reports from up to three threads. limit_.take runs
  // outside the lock, so a thread waiting there doesn't hold the others' progress.
  ChunkFetcher fetcher(store_, folder, [&](int64_t bytes) {
    {
      std::lock_guard lock(progressMutex);
      progress.add(bytes);
    }
    limit_.take(bytes, stop);  // the speed limit holds every game download
  });
  TRY_STATUS(fetcher.fetch(missing, stop));

  jobs_.emitTask([&] {
    Task extract = task;
    extract.phase = "extract";
    extract.done = extract.total = 0;
    extract.note.clear();
    return extract;
  }());
  // Any ".new" folder left from before is removed first.
  fs::path fresh = final;
  fresh += ".new";
  (void)folders_.remove(fresh);
  VersionWriter writer(final, folder, places);
  auto files = writer.write(*index, fresh, stop);
  // A build whose entry file is missing from `fresh` counts as a failure.
  if (files && !fs::exists(gameFile(fresh, build.game.entry), ec)) files = fail(kNoGameInBuild);
  // Only `fresh` is removed; downloaded chunks stay for the next try.
  if (!files) {
    (void)folders_.remove(fresh);
    return std::unexpected(files.error());
  }
  carryOver(id, final, fresh);
  build.files = std::move(*files);
  build.game.installedAt = nowMillis();
  return build;
}

}  // namespace zuvo
