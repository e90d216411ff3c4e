// Publishing a build to the store: picking it, the job, the upload and one part.

#include "core/publish/upload.h"

#include <memory>
#include <random>
#include <vector>

#include "base/files.h"
#include "base/json_members.h"
#include "base/rules.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "core/install/games.h"
#include "core/publish/pack.h"
#include "core/shell.h"
#include "core/store_client/http.h"
#include "platform/platform.h"
#include "platform/system/files.h"

namespace zuvo {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The answer limit for each part's send; a part's answer only has to carry a small JSON object
// with its etag.
constexpr size_t kPartAnswerLimit = 65536;
// Given for any answer of the wrong shape: a start answer that isn't an object or lacks a key, or
// a part answer without an etag.
constexpr const char* kServerAnswerBad = "เซิร์ฟเวอร์ตอบผิดพลาด";

// The sweep recognises archives by this prefix, the process id after it and the ".zip" ending.
constexpr std::string_view kPackPrefix = "pack_";

// The temporary archive: "pack_<process>_<digits>.zip" in the data folder's "tmp", made
// fresh and removed however the upload ends; one that a killed launcher left is swept at the
// next start (sweepPackingArchives). No game id holds "_", so the games' own sweep of "tmp"
// never takes it for a download.
class TemporaryArchive {
 public:
  TemporaryArchive() = default;
  // Runs on every way out of upload once create has succeeded; an archive that was never created
  // has an empty path and removes nothing.
  ~TemporaryArchive() {
    if (!path_.empty()) (void)platform::removeFile(path_);
  }
  TemporaryArchive(const TemporaryArchive&) = delete;
  TemporaryArchive& operator=(const TemporaryArchive&) = delete;

  // Tries up to 100 names "pack_<pid>_<random><random>.zip"; process 4312 with draws 17 and 905
  // gives "pack_4312_17905.zip". Create::fresh refuses an existing name and sets `taken`, which
  // moves on to the next draw; the path is kept only after a success.
  Status create(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("mkdir " + folder.string() + ": " + ec.message());
    std::random_device random;
    std::string prefix = std::string(kPackPrefix) + std::to_string(platform::processId()) + "_";
    for (int attempt = 0; attempt < 100; attempt++) {
      fs::path path = folder / pathFromUtf8(prefix + std::to_string(random()) +
                                            std::to_string(random()) + ".zip");
      bool taken = false;
      auto created = platform::createFile(path, 0600, platform::Create::fresh,
                                          platform::Access::write, &taken);
      if (created) {
        path_ = path;
        return {};
      }
      // Only a name clash is retried; any other failure to create ends the attempt at once.
      if (!taken) return fail(created.error());
    }
    return fail("create " + folder.string() + ": no fresh name for the archive");
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A JSON call whose answer must be an object; other answers are the server's fault.
Result<json> callObject(const StoreClient& store, const std::string& path, const json& body) {
  auto answer = store.call("POST", path, body);
  // A failed call passes its own error on; only a reply that arrived but isn't a JSON object
  // becomes kServerAnswerBad.
  if (!answer) return std::unexpected(answer.error());
  json decoded = parseOutsideJson(*answer);
  if (!decoded.is_object()) return fail(kServerAnswerBad);
  return decoded;
}

std::string textOf(const json& object, const char* key) {
  return textMember(object, key).value_or(std::string());
}

// Encodes a query value byte by byte: letters, digits and "-._~" stay, a space becomes "+", and
// every other byte becomes %XX in upper-case hex, so "a b/é" gives "a+b%2F%C3%A9".
std::string formEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Task uploadTask(const std::string& gameID, const std::string& platform, const std::string& phase) {
  Task task;
  task.id = gameID;
  task.kind = "upload";
  task.phase = phase;
  task.platform = platform;
  return task;
}

// One part: `length` bytes of `fd` from `offset`, read while the HTTP client sends them and
// hashed into `archiveHash` on the way (parts go in order, each byte read once). Gives the
// part's etag.
Result<std::string> sendPart(const StoreClient& store, const std::string& key,
                             const std::string& uploadID, int part, int fd, int64_t offset,
                             int64_t length, Sha256& archiveHash, Progress& progress,
                             std::stop_token stop) {
  HttpRequest request;
  request.stop = stop;
  request.method = "PUT";
  request.url = store.server() + "/api/admin/builds/part?key=" + formEncode(key) +
                "&part=" + std::to_string(part) + "&upload_id=" + formEncode(uploadID);
  request.headers.emplace_back("Content-Type", "application/octet-stream");
  store.authorize(request);
  // Bytes handed to the client so far; it fixes both the next file position (offset + sent) and
  // where the body ends.
  int64_t sent = 0;
  request.source = HttpBodySource{
      .length = length,
      .read = [&](char* into, size_t room) -> Result<size_t> {
        // With a part of 25165824 bytes and room for 16384, each call reads 16384 until the
        // remainder is smaller; once sent equals length, wanted is 0 and the body is finished.
        size_t wanted =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), length - sent));
        if (wanted == 0) return size_t{0};
        for (;;) {
          auto got = platform::readAt(fd, into, wanted, static_cast<uint64_t>(offset + sent));
          if (!got) return fail("read archive: " + got.error().message);
          // Zero bytes before `length` was reached means the file ended early.
          if (*got == 0) return fail("archive shrank");
          archiveHash.update(into, *got);
          sent += static_cast<int64_t>(*got);
          progress.add(static_cast<int64_t>(*got));
          return *got;
        }
      },
  };
  auto answer = transferClient().send(request, kPartAnswerLimit);
  // Whatever the transfer error was, the caller gets the fixed kUploadBroke message.
  if (!answer) return fail(kUploadBroke);
  if (answer->status >= 400) return std::unexpected(decodeError(answer->status, answer->body));
  json decoded = parseOutsideJson(answer->body);
  std::string etag = decoded.is_object() ? textOf(decoded, "etag") : std::string();
  // The etag must be non-empty text in an object answer; finish lists it against the part number.
  if (etag.empty()) return fail(kServerAnswerBad);
  return etag;
}

}  // namespace

Status checkUpload(const std::string& gameID, const std::string& platform,
                   const std::string& version) {
  // Checked before isGameId, so this id always gets kLauncherUsesItsTab whatever isGameId says
  // about it.
  if (gameID == "_launcher") return fail(kLauncherUsesItsTab);
  if (!isGameId(gameID)) return fail(kBadGameId);
  if (platform != "mac" && platform != "win") return fail("bad platform");
  if (!isVersion(version)) return fail(kBadVersion);
  return {};
}

void sweepPackingArchives(const fs::path& temporaryFolder) {
  // With process 4312, "pack_4312_1.zip" stays and "pack_77_1.zip" is removed; errors, a missing
  // folder included, are ignored.
  std::string own = std::string(kPackPrefix) + std::to_string(platform::processId()) + "_";
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(temporaryFolder, ec)) {
    std::string name = item.path().filename().string();
    if (!name.starts_with(kPackPrefix) || !name.ends_with(".zip") || name.starts_with(own))
      continue;
    std::error_code ignored;
    fs::remove(item.path(), ignored);
  }
}

Status upload(const StoreClient& store, Jobs& jobs, const std::string& gameID,
              const std::string& platform, const std::string& version, const fs::path& path,
              const fs::path& temporaryFolder, const ExtraFields& hook, std::stop_token stop) {
  jobs.emitTask(uploadTask(gameID, platform, "pack"));

  // Declared before `file`, so the descriptor is closed before the destructor removes the archive.
  TemporaryArchive temporary;
  fs::path archive = path;
  std::string entry;
  // A build that is already a zip is sent unchanged and zipEntry reports its entry; anything else
  // is packed by zipBuild into a fresh temporary archive, which gives the entry.
  if (buildExtension(path.string()) == ".zip") {
    auto found = zipEntry(path);
    if (!found) return std::unexpected(found.error());
    entry = *found;
  } else {
    if (auto created = temporary.create(temporaryFolder); !created) return created;
    archive = temporary.path();
    auto packed = zipBuild(path, archive);
    if (!packed) return fail(kPackFailed + packed.error().message);
    entry = *packed;
  }

  TRY_ASSIGN(UniqueFd file, platform::openForReading(archive));
  auto opened = platform::descriptorInfo(file.get());
  if (!opened) return fail("stat " + archive.string() + ": " + opened.error().message);
  // The size comes from the opened descriptor, so the parts cover exactly the file that is read.
  const int64_t size = static_cast<int64_t>(opened->size);
  // The digest is made from the bytes as they are sent, not by reading the archive twice.
  Sha256 archiveHash;

  json start = {
      {"game_id", gameID}, {"platform", platform}, {"version", version}, {"entry", entry}};
  if (hook) start["signed"] = true;
  auto started = callObject(store, "/api/admin/builds/start", start);
  if (!started) return std::unexpected(started.error());
  std::string key = textOf(*started, "key");
  std::string uploadID = textOf(*started, "upload_id");
  if (key.empty()) return fail(kServerAnswerBad);

  // Tells the store to abort this key and upload id after any failure that follows a successful
  // start; its answer is ignored.
  auto abort = [&] {
    (void)store.call("POST", "/api/admin/builds/abort",
                     json{{"key", key}, {"upload_id", uploadID}});
  };

  Task sending = uploadTask(gameID, platform, "send");
  sending.total = size;
  Progress progress(jobs, sending);
  json parts = json::array();
  int number = 1;
  // Parts are numbered from 1. A 52428800-byte archive gives parts 1 and 2 of 25165824 bytes and
  // part 3 of 2097152 bytes from offset 50331648; an empty archive sends no part, and finish gets
  // an empty list.
  for (int64_t offset = 0; offset < size; offset += kUploadPartSize, number++) {
    int64_t length = std::min(kUploadPartSize, size - offset);
    auto etag = sendPart(store, key, uploadID, number, file.get(), offset, length, archiveHash,
                         progress, stop);
    if (!etag) {
      abort();
      return std::unexpected(etag.error());
    }
    parts.push_back({{"part", number}, {"etag", *etag}});
  }
  // The digest is asked for only after the last part, when every byte has passed through sendPart
  // once.
  auto digest = archiveHash.hex();
  if (!digest) {
    abort();
    return std::unexpected(digest.error());
  }
  const std::string& sha256 = *digest;

  json finish = {{"game_id", gameID}, {"platform", platform}, {"version", version},
                 {"entry", entry},    {"key", key},           {"upload_id", uploadID},
                 {"parts", parts},    {"size", size},         {"sha256", sha256}};
  if (hook) {
    auto extra = hook(sha256);
    if (!extra) {
      abort();
      return std::unexpected(extra.error());
    }
    if (extra->is_object()) {
      // Members of an object answer are added to the finish request and replace any of the same
      // name; an answer that isn't an object adds nothing.
      for (auto& [name, value] : extra->items()) finish[name] = value;
    }
  }
  auto finished = store.call("POST", "/api/admin/builds/finish", finish);
  if (!finished) {
    abort();
    return std::unexpected(finished.error());
  }
  return {};
}

Status uploadBuild(const StoreClient& store, Jobs& jobs, const std::string& gameID,
                   const std::string& platform, const std::string& version, const std::string& path,
                   const fs::path& temporaryFolder) {
  // The checks run at once on the calling thread, so a bad request fails before any job starts.
  if (auto checked = checkUpload(gameID, platform, version); !checked) return checked;
  Job job{.key = "upload:" + gameID,
          .busyMessage = kUploadBusy,
          .logName = "upload " + gameID + "/" + platform,
          .last = uploadTask(gameID, platform, "")};
  // The texts are captured by value because the job runs after this call returns; store and jobs
  // are captured by reference and must outlive the job. The hook is empty, so the start request
  // never carries "signed".
  return jobs.start(std::move(job), [&store, &jobs, gameID, platform, version, path,
                                     temporaryFolder](std::stop_token stop) {
    return upload(store, jobs, gameID, platform, version, pathFromUtf8(path), temporaryFolder, {},
                  stop);
  });
}

Result<nlohmann::json> pickBuild(Shell* shell) {
  if (!shell) return fail("no window for the file dialog");
  OpenFileOptions options;
  options.title = kPickBuildTitle;
  auto chosen = shell->openFile(options);
  if (!chosen) return std::unexpected(chosen.error());
  // An empty choice is a cancel and is answered with JSON null rather than an error.
  if (chosen->empty()) return json(nullptr);
  auto picked = pickedBuild(*chosen);
  if (!picked) return std::unexpected(picked.error());
  return json(*picked);
}

}  // namespace zuvo
