// Installing a game: the job, its download, and the clean-up at start.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include "base/files.h"
#include "base/json_members.h"
#include "base/log.h"
#include "base/rules.h"
#include "base/sha256.h"
#include "base/text.h"
#include "core/install/games.h"

#include <limits>
#include "core/install/unzip.h"
#include "core/settings.h"
#include "core/store_client/http.h"
#include "core/store_client/resumable.h"
#include "platform/names.h"
#include "platform/system/files.h"

namespace zuvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEntryMissing = "ไฟล์เกมบนเซิร์ฟเวอร์ไม่ครบ";
constexpr const char* kDownloadBroke = "โหลดไม่สำเร็จ เน็ตหลุดระหว่างโหลด ลองใหม่อีกครั้ง";
constexpr const char* kDigestMismatch = "ไฟล์ที่โหลดมาไม่ครบ ลองโหลดใหม่อีกครั้ง";
constexpr const char* kUnpackFailed = "แตกไฟล์เกมไม่ได้";
constexpr const char* kArchiveUnreadable = "ไฟล์เกมอ่านไม่ได้หรือเสียหาย แจ้งร้านให้อัปโหลดใหม่";
constexpr const char* kArchiveNamesRefused = "ในไฟล์เกมมีชื่อไฟล์ที่เครื่องนี้ใช้ไม่ได้ แจ้งร้านให้อัปโหลดใหม่";
constexpr const char* kUnpackNotWritten = "เขียนไฟล์เกมลงเครื่องไม่ได้ ตรวจว่าโฟลเดอร์เกมเขียนได้แล้วลองใหม่";
constexpr const char* kNoGameInArchive = "ในไฟล์เกมไม่มีตัวเกม แจ้งร้านให้อัปโหลดใหม่";
constexpr const char* kCloseGameFirst = "ปิดเกมก่อนแล้วค่อยอัปเดต";
constexpr const char* kDiskFilledUp = "ที่ว่างในเครื่องไม่พอ เครื่องเต็มระหว่างแตกไฟล์เกม ลบไฟล์ที่ไม่ใช้แล้วลองใหม่";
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
// the temporary file of a durable write a kill cut short ("<id>.swap.tmp",
// "<id>.files.json.tmp"), or "<id>.old-<digits>" (an old installation moved aside); empty for
// anything else.
std::string leftoverId(const std::string& name) {
  for (std::string_view suffix :
       {".old", ".new", ".swap", ".swap.tmp", ".files.json.tmp", ".move.tmp"}) {
    if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
  }
  size_t aside = name.rfind(".old-");
  if (aside == std::string::npos || aside + 5 == name.size()) return {};
  if (name.find_first_not_of("0123456789", aside + 5) != std::string::npos) return {};
  return name.substr(0, aside);
}

Task installTask(const std::string& id, const char* phase) {
  Task task;
  task.id = id;
  task.kind = "install";
  task.phase = phase;
  return task;
}

}  // namespace

std::string sizeText(uint64_t bytes) {
  constexpr double mb = 1000.0 * 1000.0, gb = mb * 1000.0;
  char text[32];
  if (bytes >= gb) {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / gb);
  } else {
    std::snprintf(text, sizeof text, "%.0f MB", std::max(1.0, static_cast<double>(bytes) / mb));
  }
  return text;
}

namespace {

// FIRST of "bytes FIRST-LAST/TOTAL" (the download checked its form).
int64_t rangeStart(const std::string& text) {
  return text.size() > 6 ? std::max<int64_t>(0, std::strtoll(text.c_str() + 6, nullptr, 10)) : 0;
}

// A download that the network or a quit cut short stays for the next install of the game;
// anything else can't serve again. The failure as the person reads it.
Error downloadFailure(const DownloadFailure& failed, const fs::path& file) {
  using Kind = DownloadFailure::Kind;
  bool cut = failed.kind == Kind::broken || failed.kind == Kind::unreachable ||
             failed.kind == Kind::stopped;
  std::error_code ec;
  if (!cut || !partialCanResume(file) || fs::file_size(file, ec) == 0 || ec) discardPartial(file);
  switch (failed.kind) {
    case Kind::refused:
      return decodeError(failed.status, failed.body);
    case Kind::unreachable:
      return Error{kCannotConnect};
    case Kind::declined:
      return failed.error;
    case Kind::stopped: {
      Error paused;
      paused.message = "paused";
      paused.code = kPausedCode;
      return paused;
    }
    case Kind::local:
    case Kind::broken:
      break;
  }
  return Error{kDownloadBroke};
}

}  // namespace

fs::path Games::partialDownload(const std::string& id) const {
  return dataDir_ / "tmp" / pathFromUtf8(id + ".part");
}

Status Games::checkRoom(const HttpAnswer& head, int64_t onDisk, const fs::path& home) const {
  // The archive's bytes still to come, and the unpacked build beside the old one.
  int64_t coming = std::max<int64_t>(0, head.contentLength);
  int64_t unpacked = 0;
  if (auto text = head.header("X-Unpacked-Size"); !text.empty()) {
    unpacked = std::max<int64_t>(0, std::strtoll(text.c_str(), nullptr, 10));
  } else {
    unpacked = coming + onDisk;  // an older store: about the archive's size again
  }
  // Summed without wrapping: the store's sizes are text from outside, and a sum past what a
  // file offset (64 bits, signed) holds is more room than any disk has, not a small number.
  uint64_t needed = 0;
  bool beyond = __builtin_add_overflow(static_cast<uint64_t>(coming),
                                       static_cast<uint64_t>(unpacked), &needed) ||
                __builtin_add_overflow(needed, kRoomMargin, &needed) ||
                needed > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (beyond) needed = std::numeric_limits<uint64_t>::max();
  // The folder is made by the unpacking: its nearest existing parent is on the same drive.
  fs::path where = home;
  std::error_code ec;
  while (!fs::exists(where, ec) && where.has_relative_path()) where = where.parent_path();
  auto free = folders_.freeSpace(where);
  if (!free && !beyond) return {};  // unknown: the writes will tell
  if (free && !beyond && *free >= needed) return {};
  if (!free) return fail("ที่ว่างในเครื่องไม่พอ ต้องใช้ " + sizeText(needed));
  return fail("ที่ว่างในเครื่องไม่พอ ต้องใช้ " + sizeText(needed) + " แต่เหลืออยู่ " + sizeText(*free));
}

Status Games::checkUnpackRoom(uint64_t unpacked, const fs::path& home) const {
  uint64_t needed = 0;
  if (__builtin_add_overflow(unpacked, kRoomMargin, &needed))
    needed = std::numeric_limits<uint64_t>::max();
  auto free = folders_.freeSpace(home);
  if (!free || *free >= needed) return {};  // unknown: the writes will tell
  return fail("ที่ว่างในเครื่องไม่พอ ต้องใช้ " + sizeText(needed) + " แต่เหลืออยู่ " + sizeText(*free));
}

Status Games::install(const std::string& id) {
  if (!isGameFolderName(id)) return fail(kBadGameId);
  return queue_.add(Job{id, kGameBusy, "install " + id, installTask(id, "download")});
}

void Games::restoreDownloads() {
  DownloadSettings saved = state_.downloads();
  limit_.setRate(saved.speedLimit);
  queue_.setParallel(saved.parallel);
  for (const auto& id : saved.queue) {
    if (!isGameFolderName(id)) continue;
    if (auto added = install(id); !added)
      logLine("download queue " + id + ": " + added.error().message);
  }
}

void Games::saveDownloadOrder(const std::vector<std::string>& order) {
  // Closing stops the running downloads: the order they leave is the one to restore.
  if (jobs_.closing()) return;
  std::lock_guard lock(settingsMu_);
  DownloadSettings saved = state_.downloads();
  if (saved.queue == order) return;
  saved.queue = order;
  state_.setDownloads(saved);
}

std::pair<int64_t, int64_t> Games::keptDownload(const std::string& id) const {
  auto progress = partialProgress(partialDownload(id));
  if (!progress || progress->first <= 0) return {0, 0};
  return *progress;
}

Status Games::moveDownloadToTop(const std::string& id) {
  if (!isGameFolderName(id)) return fail(kBadGameId);
  return queue_.moveToTop(id);
}

Status Games::cancelDownload(const std::string& id) {
  if (!isGameFolderName(id)) return fail(kBadGameId);
  return queue_.cancel(id);
}

Status Games::setDownloadSettings(int64_t parallel, int64_t speedLimit) {
  if (parallel < 1 || parallel > 3) return fail("ดาวน์โหลดพร้อมกันได้ 1 ถึง 3 เกม");
  // Below 10 KB/s a download would look stuck; above 10 GB/s is no limit at all.
  if (speedLimit != 0 && (speedLimit < 10'000 || speedLimit > 10'000'000'000))
    return fail("จำกัดความเร็วได้ตั้งแต่ 10 KB/s ถึง 10,000 MB/s");
  {
    std::lock_guard lock(settingsMu_);
    DownloadSettings before = state_.downloads();
    DownloadSettings after = before;
    after.parallel = static_cast<int>(parallel);
    after.speedLimit = speedLimit;
    if (!state_.setDownloads(after)) {
      // Nothing changes that the next start would not keep.
      (void)state_.setDownloads(before);
      return fail("บันทึกการตั้งค่าไม่ได้ ตรวจว่าโฟลเดอร์ข้อมูลของ Zuvo เขียนได้แล้วลองใหม่");
    }
  }
  limit_.setRate(speedLimit);
  queue_.setParallel(static_cast<int>(parallel));
  return {};
}

nlohmann::json Games::downloads() {
  nlohmann::json out = queue_.describe();
  out["speed_limit"] = limit_.rate();
  return out;
}

Status Games::installNow(const std::string& id, std::stop_token stop) {
  // An installed game is updated where it is; a new one goes to the folder chosen now, which
  // a later change of the setting doesn't move.
  const fs::path home = homeOf(id);
  // An installed game takes only the chunks it lacks, when the store offers them.
  TRY_ASSIGN(std::optional<ChunkedBuild> chunked, buildFromChunks(id, stop));
  if (chunked) {
    if (home != folder()) chunked->game.folder = utf8FromPath(home);
    TRY_STATUS(swapIn(id, chunked->game, chunked->files));
    (void)folders_.remove(downloadedChunks(id));
    return {};
  }
  TRY_ASSIGN(BuildDownload build, downloadBuild(id, stop));
  // From here on the archive goes on every way out.
  struct Remove {
    fs::path file;
    ~Remove() { discardPartial(file); }
  } removeArchive{build.archive};
  if (!build.sha256.empty() && build.archiveSha256 != asciiLower(build.sha256)) {
    return fail(kDigestMismatch);
  }
  jobs_.emitTask(installTask(id, "extract"));
  TRY_ASSIGN(std::vector<UnpackedFile> files, unpackBuild(id, build, home));
  InstalledGame game{build.version, build.entry, nowMillis()};
  if (home != folder()) game.folder = utf8FromPath(home);
  TRY_STATUS(swapIn(id, game, files));
  // The kept files are in the game's folder again.
  if (auto removed = folders_.remove(keptFolder(id)); !removed)
    logLine("install " + id + ": kept files stay: " + removed.error().message);
  return {};
}

Result<Games::BuildDownload> Games::downloadBuild(const std::string& id, std::stop_token stop) {
  ResumableDownload what;
  what.client = &transferClient();
  what.request.url = store_.server() + "/api/download/" + id + "/" + settings::platform;
  what.request.stop = stop;  // the launcher is closing: the file stays for the next install
  store_.authorize(what.request);
  what.file = partialDownload(id);

  BuildDownload build;
  build.archive = what.file;
  std::optional<Progress> progress;
  int64_t counted = 0;
  auto takeHead = [&](const HttpAnswer& head) -> Status {
    build.version = head.header("X-Version");
    build.entry = head.header("X-Entry");
    build.sha256 = head.header("X-Sha256");
    if (build.entry.empty() || build.entry.find("..") != std::string::npos ||
        !platform::entryNameAllowed(build.entry)) {
      return fail(kEntryMissing);
    }
    return {};
  };
  what.onHead = [&](const HttpAnswer& head) -> Status {
    TRY_STATUS(takeHead(head));
    int64_t onDisk = head.status == 206 ? rangeStart(head.header("Content-Range")) : 0;
    TRY_STATUS(checkRoom(head, onDisk, homeOf(id)));
    Task task = installTask(id, "download");
    task.done = onDisk;
    task.total = head.contentLength < 0 ? -1 : head.contentLength + onDisk;
    counted = onDisk;
    progress.emplace(jobs_, task);
    if (onDisk > 0) progress->add(0);
    return {};
  };
  what.onProgress = [&](int64_t done, int64_t) {
    if (progress && done > counted) progress->add(done - counted);
    // Holding the writer holds the transfer: curl reads no more until this returns.
    if (done > counted) limit_.take(done - counted, stop);
    counted = done;
  };
  what.onWait = [&](int attempt, std::chrono::milliseconds pause, int64_t done, int64_t total) {
    Task task = installTask(id, "retry");
    task.done = done;
    task.total = total;
    long seconds = static_cast<long>((pause.count() + 999) / 1000);
    task.note = "เน็ตหลุด รอลองโหลดต่ออีก " + std::to_string(seconds) + " วินาที (ครั้งที่ " +
                std::to_string(attempt) + ")";
    jobs_.emitTask(task);
    progress.reset();
  };

  auto got = download(what);
  if (got && got->fromEarlierRun) {
    // A run stopped after the archive's last byte left it whole: it is installed as it is
    // when the hash its head promised matches; anything less is fetched again, whole.
    bool good =
        takeHead(got->head) && !build.sha256.empty() && asciiLower(build.sha256) == got->sha256;
    if (good) {
      TRY_STATUS(checkRoom(got->head, got->size, homeOf(id)));
    } else {
      logLine("install " + id + ": a whole download left by an earlier run did not check");
      discardPartial(what.file);
      got = download(what);
    }
  }
  if (!got) return std::unexpected(downloadFailure(got.error(), what.file));
  build.archiveSha256 = got->sha256;
  return build;
}

Result<std::vector<UnpackedFile>> Games::unpackBuild(const std::string& id,
                                                     const BuildDownload& build,
                                                     const fs::path& home) {
  fs::path final = home / pathFromUtf8(id);
  fs::path fresh = newFolder(final);
  (void)folders_.remove(fresh);  // left over from an earlier failure
  // The store's unpacked size is a sum of file sizes; the disk gives each file whole blocks.
  // Weighed again now that the archive is here, before anything is written.
  if (auto room = roomToUnpack(build.archive); room) TRY_STATUS(checkUnpackRoom(*room, home));
  std::vector<UnpackedFile> files;
  if (auto unpacked = unzip(build.archive, fresh, &files); !unpacked) {
    (void)folders_.remove(fresh);
    // The player reads what went wrong in Thai; the system's words go to the log.
    const Error& error = unpacked.error();
    logLine("install " + id + ": unpack: " + error.message);
    if (error.code == platform::kDiskFull) return fail(kDiskFilledUp);
    const char* reason = error.code == kArchiveFault       ? kArchiveUnreadable
                         : error.code == kArchiveNameFault ? kArchiveNamesRefused
                                                           : kUnpackNotWritten;
    return fail(std::string(kUnpackFailed) + ": " + reason);
  }
  std::error_code ec;
  if (!fs::exists(gameFile(fresh, build.entry), ec)) {
    (void)folders_.remove(fresh);
    return fail(kNoGameInArchive);
  }
  // Files the game made in its folder (saves, settings) go along to the new build, and so do
  // those kept when it was uninstalled.
  carryOver(id, final, fresh);
  restoreKept(id, fresh);
  return files;
}

Status Games::swapIn(const std::string& id, const InstalledGame& game,
                     const std::vector<UnpackedFile>& files) {
  fs::path final = placeOf(game) / pathFromUtf8(id);
  fs::path fresh = newFolder(final);
  fs::path old = oldFolder(final);
  // The record the swap leads to, written before anything moves: a launcher stopped in the
  // middle finishes or undoes the swap at its next start by it (recover).
  fs::path swap = swapRecord(final);
  nlohmann::json record = game;
  record["files"] = fileListEntries(files);
  std::string swapText = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
  std::error_code ec;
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
    // A failure to move back leaves it at .old, which the next start puts back.
    if (hadFinal) (void)folders_.move(old, final);
    return moved;
  }
  // The new build is in place: record it and its file list before the old one goes. When
  // either can't be saved, the swap's record stays for the next start to write them.
  bool listed = true;
  if (auto written = recordFiles(id, record["files"]); !written) {
    logLine("install " + id + ": file list: " + written.error().message);
    listed = false;
  }
  if (state_.recordInstall(id, game) && listed) (void)folders_.remove(swap);
  (void)clearOld(old);  // one that stays is moved aside or swept at the next start
  return {};
}

Status Games::pause(const std::string& id) {
  if (!isGameFolderName(id)) return fail(kBadGameId);
  if (!queue_.pause(id)) return fail(kNotDownloading);
  return {};
}

std::map<std::string, std::pair<int64_t, int64_t>> Games::paused() {
  std::map<std::string, std::pair<int64_t, int64_t>> out;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(dataDir_ / "tmp", ec)) {
    std::string name = item.path().filename().string();
    if (!name.ends_with(".part")) continue;
    std::string id = name.substr(0, name.size() - 5);
    // A download still running is listed too (the pages show its task instead): its job
    // announces a pause before it lets go of its key, and a page that asks at once must
    // already find it here.
    if (!isGameFolderName(id)) continue;
    if (auto progress = partialProgress(item.path()); progress && progress->first > 0)
      out[id] = *progress;
  }
  return out;
}

Status Games::clearOld(const fs::path& old) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(old, ec))) return {};
  if (folders_.remove(old)) return {};
  // Something in it can't go (a file still open on Windows): move it out of the way under a
  // name of its own, swept at each start, so it never blocks an update.
  fs::path aside = old;
  aside += pathFromUtf8("-" + randomDigits());
  if (auto moved = folders_.move(old, aside); !moved) return moved;
  logLine("install: moved aside " + old.filename().string() + " that could not be removed");
  return {};
}

void Games::recover() {
  // What stopped jobs left, by game id. The window may start its pages beside this, so each
  // game is looked at under its busy key: an install started meanwhile is never disturbed.
  // Keyed by game id and the games folder it was found in: every folder a game may live in
  // is looked through (the default, the chosen one, and each installed game's).
  std::map<std::pair<std::string, fs::path>, std::vector<fs::path>> leftovers;
  std::error_code ec;
  // Moves first: a finished or undone move leaves the folders the sweep below expects.
  for (const auto& item : fs::directory_iterator(folder(), ec)) {
    std::string name = item.path().filename().string();
    if (!name.ends_with(".move")) continue;
    std::string id = name.substr(0, name.size() - 5);
    if (!isGameFolderName(id) || !jobs_.begin(id)) continue;
    recoverMove(id);
    jobs_.end(id);
  }
  std::set<fs::path> homes{folder(), chosenFolder()};
  for (const auto& [id, game] : state_.installed()) homes.insert(placeOf(game));
  for (const auto& home : homes) {
    for (const auto& item : fs::directory_iterator(home, ec)) {
      std::string id = leftoverId(item.path().filename().string());
      if (isGameFolderName(id)) leftovers[{id, home}].push_back(item.path());
    }
  }
  for (const auto& item : fs::directory_iterator(dataDir_ / "tmp", ec)) {
    // "<id>.part" with its record "<id>.part.json" continues at the next install of the
    // game; one without a record, and archives of older versions ("<id>-<digits>.zip"), go.
    std::string name = item.path().filename().string();
    std::string id;
    if (name.ends_with(".part.json.tmp")) {  // a record's write that a kill cut short
      id = name.substr(0, name.size() - 14);
    } else if (name.ends_with(".part.json")) {
      id = name.substr(0, name.size() - 10);
      fs::path part = item.path().parent_path() / pathFromUtf8(id + ".part");
      if (partialCanResume(part) && fs::exists(part, ec)) continue;
    } else if (name.ends_with(".part")) {
      id = name.substr(0, name.size() - 5);
      if (partialCanResume(item.path())) continue;
    } else if (name.ends_with(".zip")) {
      std::string stem = name.substr(0, name.size() - 4);
      size_t dash = stem.rfind('-');
      if (dash == std::string::npos || dash + 1 == stem.size()) continue;
      if (stem.find_first_not_of("0123456789", dash + 1) != std::string::npos) continue;
      id = stem.substr(0, dash);
    }
    if (isGameFolderName(id)) leftovers[{id, homeOf(id)}].push_back(item.path());
  }

  for (const auto& [key, paths] : leftovers) {
    const auto& [id, home] = key;
    if (!jobs_.begin(id)) continue;  // its install is running
    recoverGame(id, home);
    for (const auto& path : paths) {  // downloads and old installations moved aside
      if (!fs::exists(fs::symlink_status(path, ec))) continue;
      if (auto removed = folders_.remove(path); !removed)
        logLine("recover " + id + ": " + removed.error().message);
    }
    jobs_.end(id);
  }
}

void Games::recoverGame(const std::string& id, const fs::path& home) {
  const fs::path final = home / pathFromUtf8(id);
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
      auto record = parseOutsideJson(text ? *text : "");
      InstalledGame game;
      auto version = textMember(record, "version");
      auto entry = textMember(record, "entry");
      auto at = integerMember(record, "installed_at");
      if (version && entry && at) {
        game = InstalledGame{*version, *entry, *at};
        if (home != folder()) game.folder = utf8FromPath(home);
        auto recorded = state_.game(id);
        if (!recorded || recorded->version != game.version || recorded->entry != game.entry ||
            recorded->folder != game.folder) {
          state_.recordInstall(id, game);
          logLine("recover " + id + ": recorded the build an interrupted update put in place");
        }
      } else {
        logLine("recover " + id + ": unreadable " + swap.filename().string());
      }
      // The list kept beside the game may still be the old build's: the record's is the one
      // of the build in place. A record without one (or unreadable) leaves no list, which
      // repair and verify take as unknown, rather than a wrong one.
      std::error_code ec;
      auto files = record.find("files");
      if (files != record.end() && files->is_array()) {
        if (auto written = recordFiles(id, *files); !written) {
          logLine("recover " + id + ": file list: " + written.error().message);
          fs::remove(fileList(id), ec);
        }
      } else {
        fs::remove(fileList(id), ec);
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
