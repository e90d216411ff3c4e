// Installing a game: the job, its download, and the clean-up at start.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include "base/files.h"
#include "base/json_members.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/rules.h"
#include "core/install/games.h"
#include "core/store_client/http.h"
#include "core/settings.h"
#include "core/install/unzip.h"
#include "platform/names.h"
#include "platform/system/files.h"

namespace zuvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEntryMissing = "ไฟล์เกมบนเซิร์ฟเวอร์ไม่ครบ";
constexpr const char* kDownloadBroke = "โหลดไม่สำเร็จ เน็ตหลุดระหว่างโหลด ลองใหม่อีกครั้ง";
constexpr const char* kDigestMismatch = "ไฟล์ที่โหลดมาไม่ครบ ลองโหลดใหม่อีกครั้ง";
constexpr const char* kUnpackFailed = "แตกไฟล์เกมไม่ได้";
constexpr const char* kNoGameInArchive = "ในไฟล์เกมไม่มีตัวเกม แจ้งร้านให้อัปโหลดใหม่";
constexpr const char* kCloseGameFirst = "ปิดเกมก่อนแล้วค่อยอัปเดต";
constexpr size_t kErrorBodyLimit = 64 * 1024;

// Anything that takes blocks of bytes: a file, a digest, a counter.
using ByteWriter = std::function<Status(std::string_view block)>;

// A writer made of an operation on each block; it always takes the whole block and never
// fails. The install job feeds its progress counter with one.
ByteWriter writerFunc(std::function<void(std::string_view block)> operation) {
  return [operation = std::move(operation)](std::string_view block) -> Status {
    operation(block);
    return {};
  };
}

fs::path newFolder(const fs::path& final) {
  fs::path out = final;
  out += ".new";
  return out;
}

fs::path oldFolder(const fs::path& final) {
  fs::path out = final;
  out += ".old";
  return out;
}

// Beside the game folders: the record that an install's swap leads to, while it runs.
fs::path swapRecord(const fs::path& final) {
  fs::path out = final;
  out += ".swap";
  return out;
}

std::string randomDigits() {
  std::random_device random;
  return std::to_string(random());
}

// The game id of a leftover beside the game folders: "<id>.old", "<id>.new", "<id>.swap",
// or "<id>.old-<digits>" (an old installation moved aside); empty for anything else.
std::string leftoverId(const std::string& name) {
  for (std::string_view suffix : {".old", ".new", ".swap"}) {
    if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
  }
  size_t aside = name.rfind(".old-");
  if (aside == std::string::npos || aside + 5 == name.size()) return {};
  if (name.find_first_not_of("0123456789", aside + 5) != std::string::npos) return {};
  return name.substr(0, aside);
}

// The downloaded archive in "tmp": closed and removed when the job ends, however it ends.
class Download {
 public:
  Download() = default;
  ~Download() {
    fd_.reset();
    if (!path_.empty()) (void)platform::removeFile(path_);
  }
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // "<id>-<random digits>.zip", made fresh (never an existing file).
  Status create(const fs::path& folder, const std::string& id) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; attempt++) {
      fs::path path = folder / (id + "-" + std::to_string(random()) + ".zip");
      bool taken = false;
      auto created = platform::createFile(path, 0600, platform::Create::fresh,
                                          platform::Access::write, &taken);
      if (created) {
        fd_ = std::move(*created);
        path_ = path;
        return {};
      }
      if (!taken) return fail(created.error());
    }
    return fail("open " + folder.string() + ": no fresh name for the download");
  }

  Status write(std::string_view bytes) {
    if (auto written = writeAll(fd_.get(), bytes); !written) return fail(wrap(path_.string(), written.error()));
    return {};
  }

  Status close() { return platform::closeDescriptor(std::move(fd_), path_); }

  const fs::path& path() const { return path_; }

 private:
  UniqueFd fd_;
  fs::path path_;
};

Task installTask(const std::string& id, const char* phase) {
  Task task;
  task.id = id;
  task.kind = "install";
  task.phase = phase;
  return task;
}

Error failure(std::string message) { return fail(std::move(message)).error(); }

// Everything the stream's handlers learn and hold while the answer arrives.
struct Transfer {
  Transfer(Jobs& j, fs::path folder, const std::string& game)
      : jobs(j), tmp(std::move(folder)), id(game) {}
  Jobs& jobs;
  fs::path tmp;  // where the download goes
  const std::string& id;
  bool answered = false;  // the answer's head arrived
  long status = 0;
  std::string errorBody;  // of an error answer, at most kErrorBodyLimit bytes
  std::string version;
  std::string entry;
  std::string sha256;
  std::optional<Error> refused;  // a handler stopped the transfer with this failure
  Download file;
  Sha256 digest;
  std::optional<Progress> progress;
  std::vector<ByteWriter> writers;
};

Status onHead(Transfer& transfer, const HttpAnswer& head) {
  transfer.answered = true;
  transfer.status = head.status;
  if (head.status >= 400) return {};
  transfer.version = head.header("X-Version");
  transfer.entry = head.header("X-Entry");
  transfer.sha256 = head.header("X-Sha256");
  auto refuse = [&](Error error) -> Status {
    transfer.refused = error;
    return std::unexpected(std::move(error));
  };
  if (transfer.entry.empty() || transfer.entry.find("..") != std::string::npos ||
      !platform::entryNameAllowed(transfer.entry)) {
    return refuse(failure(kEntryMissing));
  }
  std::error_code ec;
  fs::create_directories(transfer.tmp, ec);
  if (ec) return refuse(failure("mkdir " + transfer.tmp.string() + ": " + ec.message()));
  if (auto created = transfer.file.create(transfer.tmp, transfer.id); !created)
    return refuse(created.error());

  Task counted = installTask(transfer.id, "download");
  counted.total = head.contentLength;
  transfer.progress.emplace(transfer.jobs, counted);
  transfer.writers = {
      [&transfer](std::string_view block) { return transfer.file.write(block); },
      writerFunc([&transfer](std::string_view block) { transfer.digest.update(block); }),
      writerFunc([&transfer](std::string_view block) {
        transfer.progress->add(static_cast<int64_t>(block.size()));
      }),
  };
  return {};
}

Status onData(Transfer& transfer, std::string_view chunk) {
  if (transfer.status >= 400) {
    size_t room = kErrorBodyLimit - transfer.errorBody.size();
    transfer.errorBody.append(chunk.substr(0, room));
    if (chunk.size() >= room) return fail("error body read");  // enough: stop the transfer
    return {};
  }
  for (auto& writer : transfer.writers) {
    if (auto written = writer(chunk); !written) {
      transfer.refused = failure(kDownloadBroke);  // the job's one log line says so
      return std::unexpected(*transfer.refused);
    }
  }
  return {};
}

}  // namespace

Status Games::install(const std::string& id) {
  if (!isGameFolderName(id)) return fail(kBadGameId);
  Job job{id, kGameBusy, "install " + id, installTask(id, "download")};
  return jobs_.start(std::move(job), [this, id](std::stop_token stop) { return installNow(id, stop); });
}

Status Games::installNow(const std::string& id, std::stop_token stop) {
  HttpRequest request;
  request.url = store_.server() + "/api/download/" + id + "/" + settings::platform;
  request.stop = stop;  // the launcher is closing: the download ends as a broken one
  store_.authorize(request);

  Transfer transfer(jobs_, dataDir_ / "tmp", id);
  HttpStream handlers{
      .onHead = [&transfer](const HttpAnswer& head) { return onHead(transfer, head); },
      .onData = [&transfer](std::string_view chunk) { return onData(transfer, chunk); },
  };
  auto sent = transferClient().stream(request, handlers);
  if (transfer.answered && transfer.status >= 400)
    return std::unexpected(decodeError(transfer.status, transfer.errorBody));
  if (!sent) {
    if (transfer.refused) return std::unexpected(*transfer.refused);
    if (!transfer.answered) return fail(kCannotConnect);
    return fail(kDownloadBroke);
  }

  auto digest = transfer.digest.hex();
  if (!digest) return std::unexpected(digest.error());
  if (!transfer.sha256.empty() && *digest != asciiLower(transfer.sha256)) {
    return fail(kDigestMismatch);
  }
  if (auto closed = transfer.file.close(); !closed) return closed;

  jobs_.emitTask(installTask(id, "extract"));

  fs::path final = gameFolder(id);
  fs::path fresh = newFolder(final);
  fs::path old = oldFolder(final);
  (void)folders_.remove(fresh);  // left over from an earlier failure
  if (auto unpacked = unzip(transfer.file.path(), fresh); !unpacked) {
    (void)folders_.remove(fresh);
    return std::unexpected(wrap(kUnpackFailed, unpacked.error()));
  }
  std::error_code ec;
  if (!fs::exists(gameFile(fresh, transfer.entry), ec)) {
    (void)folders_.remove(fresh);
    return fail(kNoGameInArchive);
  }

  // The record the swap leads to, written before anything moves: a launcher stopped in the
  // middle finishes or undoes the swap at its next start by it (recover).
  InstalledGame game{transfer.version, transfer.entry, nowMillis()};
  fs::path swap = swapRecord(final);
  std::string swapText =
      nlohmann::json(game).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto written = replaceFile(swap, swapText, 0600); !written) {
    (void)folders_.remove(fresh);
    return written;
  }
  // On the ways out below the record goes before ".new": while it exists, ".new" tells the
  // next start that the swap did not happen.
  if (auto cleared = clearOld(old); !cleared) {
    (void)folders_.remove(swap);
    (void)folders_.remove(fresh);
    return fail(kCloseGameFirst);
  }
  bool hadFinal = fs::exists(fs::symlink_status(final, ec));
  if (hadFinal) {
    if (auto moved = folders_.move(final, old); !moved) {
      (void)folders_.remove(swap);
      (void)folders_.remove(fresh);
      return fail(kCloseGameFirst);
    }
  }
  if (auto moved = folders_.move(fresh, final); !moved) {
    (void)folders_.remove(swap);
    if (hadFinal) (void)folders_.move(old, final);  // a failure here stays at .old,
                                                     // which the next start puts back
    return moved;
  }
  // The new build is in place: record it before the old one goes. When the record can't be
  // saved, the swap's record stays for the next start to record.
  if (state_.recordInstall(id, game)) (void)folders_.remove(swap);
  (void)clearOld(old);  // one that stays is moved aside or swept at the next start
  return {};
}

Status Games::clearOld(const fs::path& old) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(old, ec))) return {};
  if (folders_.remove(old)) return {};
  // Something in it can't go (a file still open on Windows): move it out of the way under a
  // name of its own, swept at each start, so it never blocks an update.
  fs::path aside = old;
  aside += "-" + randomDigits();
  if (auto moved = folders_.move(old, aside); !moved) return moved;
  logLine("install: moved aside " + old.filename().string() + " that could not be removed");
  return {};
}

void Games::recover() {
  // What stopped jobs left, by game id. The window may start its pages beside this, so each
  // game is looked at under its busy key: an install started meanwhile is never disturbed.
  std::map<std::string, std::vector<fs::path>> leftovers;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder(), ec)) {
    std::string id = leftoverId(item.path().filename().string());
    if (isGameFolderName(id)) leftovers[id].push_back(item.path());
  }
  for (const auto& item : fs::directory_iterator(dataDir_ / "tmp", ec)) {
    std::string name = item.path().filename().string();  // "<id>-<digits>.zip"
    if (!name.ends_with(".zip")) continue;
    std::string stem = name.substr(0, name.size() - 4);
    size_t dash = stem.rfind('-');
    if (dash == std::string::npos || dash + 1 == stem.size()) continue;
    if (stem.find_first_not_of("0123456789", dash + 1) != std::string::npos) continue;
    std::string id = stem.substr(0, dash);
    if (isGameFolderName(id)) leftovers[id].push_back(item.path());
  }

  for (const auto& [id, paths] : leftovers) {
    if (!jobs_.begin(id)) continue;  // its install is running
    recoverGame(id);
    for (const auto& path : paths) {  // downloads and old installations moved aside
      if (!fs::exists(fs::symlink_status(path, ec))) continue;
      if (auto removed = folders_.remove(path); !removed)
        logLine("recover " + id + ": " + removed.error().message);
    }
    jobs_.end(id);
  }
}

void Games::recoverGame(const std::string& id) {
  const fs::path final = gameFolder(id);
  const fs::path fresh = newFolder(final);
  const fs::path old = oldFolder(final);
  const fs::path swap = swapRecord(final);
  auto present = [](const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
  };
  auto logged = [&](const Status& done) {
    if (!done) logLine("recover " + id + ": " + done.error().message);
  };

  // A swap that stopped. The new build leaves its ".new" name only by becoming the final
  // folder, so without ".new" the final folder is the new build and the swap's record is
  // the one that matches it; with ".new" the swap is undone below.
  if (present(swap)) {
    if (!present(fresh) && present(final)) {
      auto text = readFile(swap);
      auto record = nlohmann::json::parse(text ? *text : "", nullptr, false);
      InstalledGame game;
      auto version = textMember(record, "version");
      auto entry = textMember(record, "entry");
      auto at = integerMember(record, "installed_at");
      if (version && entry && at) {
        game = InstalledGame{*version, *entry, *at};
        auto recorded = state_.game(id);
        if (!recorded || recorded->version != game.version || recorded->entry != game.entry) {
          state_.recordInstall(id, game);
          logLine("recover " + id + ": recorded the build an interrupted update put in place");
        }
      } else {
        logLine("recover " + id + ": unreadable " + swap.filename().string());
      }
    }
    logged(folders_.remove(swap));
  }
  if (present(fresh)) logged(folders_.remove(fresh));
  if (present(old)) {
    if (!present(final)) {
      logged(folders_.move(old, final));
      logLine("recover " + id + ": put back the installation an interrupted update moved");
    } else {
      logged(clearOld(old));
    }
  }
}

}  // namespace zuvo
