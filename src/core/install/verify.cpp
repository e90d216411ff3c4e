// An installed game's file list (recorded at install) and checking the game against it.

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>

#include "base/files.h"
#include "base/json_members.h"
#include "base/log.h"
#include "base/sha256.h"
#include "core/install/games.h"
#include "platform/names.h"
#include "platform/system/files.h"

namespace zuvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoFileList = "เกมนี้ยังไม่มีรายการไฟล์ให้ตรวจ กดซ่อมเพื่อติดตั้งใหม่";
constexpr const char* kListUnreadable = "อ่านรายการไฟล์ของเกมไม่ได้ กดซ่อมเพื่อติดตั้งใหม่";
constexpr size_t kReadBlock = 1024 * 1024;
constexpr size_t kNamesShown = 5;

Task verifyTask(const std::string& id) {
  Task task;
  task.id = id;
  task.kind = "verify";
  task.phase = "verify";
  return task;
}

// "a.pak, b.pak และอีก 3 ไฟล์"
std::string names(const std::vector<std::string>& paths) {
  std::string out;
  for (size_t i = 0; i < paths.size() && i < kNamesShown; i++) {
    if (i) out += ", ";
    out += paths[i];
  }
  if (paths.size() > kNamesShown)
    out += " และอีก " + std::to_string(paths.size() - kNamesShown) + " ไฟล์";
  return out;
}

}  // namespace

bool throughLink(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(root, ec))) return true;
  fs::path at = root;
  fs::path relative = path.lexically_relative(root);
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    if (std::next(part) == relative.end()) break;  // the file itself is looked at by the caller
    at /= *part;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return true;
  }
  return false;
}

std::string describeDamage(const GameDamage& damage) {
  size_t count = damage.missing.size() + damage.changed.size() + damage.damaged.size();
  std::string out = "ไฟล์เกมไม่ครบหรือเสียหาย " + std::to_string(count) + " ไฟล์";
  if (!damage.missing.empty()) out += " · หายไป: " + names(damage.missing);
  if (!damage.changed.empty()) out += " · ขนาดไม่ตรง: " + names(damage.changed);
  if (!damage.damaged.empty()) out += " · เนื้อไฟล์เสียหาย: " + names(damage.damaged);
  return out + " · กดซ่อมเพื่อโหลดเกมนี้ใหม่";
}

fs::path Games::fileList(const std::string& id) const {
  return folder() / pathFromUtf8(id + ".files.json");
}

nlohmann::json fileListEntries(const std::vector<UnpackedFile>& files) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& file : files)
    list.push_back({{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}});
  return list;
}

Status Games::recordFiles(const std::string& id, const nlohmann::json& entries) {
  return replaceFile(fileList(id),
                     nlohmann::json{{"files", entries}}.dump(
                         -1, ' ', false, nlohmann::json::error_handler_t::replace),
                     0600);
}

std::optional<std::set<std::string>> Games::listedFiles(const std::string& id) const {
  auto text = readFile(fileList(id));
  auto parsed = parseOutsideJson(text ? *text : "");
  if (!parsed.is_object() || !parsed.contains("files") || !parsed["files"].is_array())
    return std::nullopt;
  std::set<std::string> listed;
  for (const auto& item : parsed["files"]) {
    auto path = textMember(item, "path");
    if (!path) return std::nullopt;
    listed.insert(*path);
  }
  return listed;
}

// A relative path as "/"-separated UTF-8, the form the file list uses.
static std::string genericText(const fs::path& path) {
  std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// Copies each regular file below `from` that `skip` doesn't name into `into` (same relative
// path), never through a link made there and never over a file already there. Returns false
// when a copy failed (each failure is logged).
static bool copyFilesInto(const std::string& id, const fs::path& from, const fs::path& into,
                          const std::set<std::string>& skip, const char* what) {
  bool all = true;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(from, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;  // links aren't followed
    std::string relative = genericText(it->path().lexically_relative(from));
    if (relative.empty() || skip.contains(relative)) continue;
    fs::path target = gameFile(into, relative);
    bool linked = false;
    for (fs::path at = target.parent_path(); at != into && at.has_relative_path();
         at = at.parent_path()) {
      if (fs::is_symlink(fs::symlink_status(at, ec))) linked = true;
    }
    if (linked || fs::exists(fs::symlink_status(target, ec))) continue;
    std::error_code copyError;
    fs::create_directories(target.parent_path(), copyError);
    if (!copyError) fs::copy_file(it->path(), target, copyError);
    if (copyError) {
      logLine("install " + id + ": " + what + " " + relative + ": " + copyError.message());
      all = false;
    }
  }
  return all;
}

void Games::carryOver(const std::string& id, const fs::path& installed,
                      const fs::path& fresh) const {
  // The old build's files, when its list can be trusted: missing (a kill, a game installed
  // before lists were kept, a failed write), damaged or of another shape, the list tells
  // nothing, and every file the new build doesn't bring is kept. Losing the person's saves
  // costs more than keeping a stale file of the old build.
  std::set<std::string> listed = listedFiles(id).value_or(std::set<std::string>{});
  copyFilesInto(id, installed, fresh, listed, "keep");
}

fs::path Games::keptFolder(const std::string& id) const {
  return dataDir_ / "kept" / pathFromUtf8(id);
}

void Games::restoreKept(const std::string& id, const fs::path& fresh) const {
  std::error_code ec;
  if (!fs::is_directory(keptFolder(id), ec)) return;
  copyFilesInto(id, keptFolder(id), fresh, {}, "bring back");
}

Result<Games::OwnFiles> Games::ownFiles(const std::string& id) {
  if (!isGameFolderName(id)) return fail(kBadGameId);
  if (!state_.game(id)) return fail("ยังไม่ได้ติดตั้งเกมนี้");
  OwnFiles own;
  auto listed = listedFiles(id);
  if (!listed) return own;
  const fs::path root = gameFolder(id);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::string relative = genericText(it->path().lexically_relative(root));
    if (relative.empty() || listed->contains(relative)) continue;
    own.paths.push_back(relative);
    own.bytes += static_cast<int64_t>(it->file_size(ec));
  }
  std::sort(own.paths.begin(), own.paths.end());
  return own;
}

Status Games::uninstallKeepingOwnFiles(const std::string& id) {
  if (!isGameFolderName(id)) return fail(kBadGameId);
  {
    if (!jobs_.begin(id)) return fail(kGameBusy);
    struct Release {
      Jobs& jobs;
      const std::string& key;
      ~Release() { jobs.end(key); }
    } release{jobs_, id};
    if (!state_.game(id)) return fail("ยังไม่ได้ติดตั้งเกมนี้");
    auto listed = listedFiles(id);
    if (listed) {
      // Into a folder of their own beside the kept ones, which takes their place in one
      // step: a kill while copying leaves the earlier kept files as they were.
      fs::path fresh = keptFolder(id);
      fresh += ".new";
      (void)folders_.remove(fresh);
      std::error_code ec;
      fs::create_directories(fresh, ec);
      // Files kept at an earlier uninstall and not made again since stay kept.
      bool copied = !ec && copyFilesInto(id, gameFolder(id), fresh, *listed, "keep aside");
      if (copied && fs::is_directory(keptFolder(id), ec))
        copied = copyFilesInto(id, keptFolder(id), fresh, {}, "keep aside");
      if (!copied || !folders_.remove(keptFolder(id)) || !folders_.move(fresh, keptFolder(id))) {
        (void)folders_.remove(fresh);
        return fail("เก็บไฟล์ของเกมไว้ไม่ได้ จึงยังไม่ได้ถอนการติดตั้ง ตรวจที่ว่างในเครื่องแล้วลองใหม่");
      }
    }
    return removeInstalled(id);
  }
}

Status Games::verify(const std::string& id) {
  if (!isGameFolderName(id)) return fail(kBadGameId);
  Job job{id, kGameBusy, "verify " + id, verifyTask(id)};
  return jobs_.start(std::move(job), [this, id](std::stop_token stop) -> Status {
    auto found = verifyNow(id, stop);
    if (!found) return std::unexpected(found.error());
    if (!found->missing.empty() || !found->changed.empty() || !found->damaged.empty())
      return fail(describeDamage(*found));
    return {};
  });
}

Result<GameDamage> Games::verifyNow(const std::string& id, std::stop_token stop) {
  if (!state_.game(id)) return fail("ยังไม่ได้ติดตั้งเกมนี้");
  return verifyAt(id, gameFolder(id), stop, verifyTask(id));
}

Result<std::vector<UnpackedFile>> Games::recordedFiles(const std::string& id) const {
  std::error_code ec;
  if (!fs::exists(fileList(id), ec)) return fail(kNoFileList);
  auto text = readFile(fileList(id));
  auto parsed = parseOutsideJson(text ? *text : "");
  if (!parsed.is_object() || !parsed.contains("files") || !parsed["files"].is_array())
    return fail(kListUnreadable);
  std::vector<UnpackedFile> files;
  for (const auto& item : parsed["files"]) {
    auto path = textMember(item, "path");
    auto size = integerMember(item, "size");
    auto sha = textMember(item, "sha256");
    if (!path || !size || !sha || !platform::entryNameAllowed(*path)) return fail(kListUnreadable);
    files.push_back({*path, *size, *sha});
  }
  return files;
}

Result<GameDamage> Games::verifyAt(const std::string& id, const fs::path& root,
                                   std::stop_token stop, Task task) {
  TRY_ASSIGN(std::vector<UnpackedFile> files, recordedFiles(id));
  for (const auto& file : files) task.total += file.size;
  std::error_code ec;

  Progress progress(jobs_, task);
  progress.add(0);
  GameDamage damage;
  std::unique_ptr<char[]> buffer(new char[kReadBlock]);
  for (const auto& file : files) {
    if (stop.stop_requested()) return fail("stopped");
    fs::path path = gameFile(root, file.path);
    // A file reached through a link (a folder of the game, or the game's folder, replaced by
    // one after install) is not in the game, however intact the bytes it leads to.
    auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status) || throughLink(root, path)) {
      damage.missing.push_back(file.path);
      progress.add(file.size);
      continue;
    }
    auto size = fs::is_regular_file(status) ? fs::file_size(path, ec) : 0;
    if (!fs::is_regular_file(status) || ec || static_cast<int64_t>(size) != file.size) {
      damage.changed.push_back(file.path);
      progress.add(file.size);
      continue;
    }
    // Opened without following a link put there since the look above.
    auto in = platform::openForReading(path, platform::Follow::no);
    Sha256 hash;
    int64_t read = 0;
    bool failed = !in;
    while (in) {
      auto n = platform::readSome(in->get(), buffer.get(), kReadBlock);
      if (!n) failed = true;
      if (!n || *n == 0) break;
      hash.update(buffer.get(), *n);
      read += static_cast<int64_t>(*n);
      progress.add(static_cast<int64_t>(*n));
    }
    auto digest = hash.hex();
    if (failed || read != file.size || !digest || *digest != file.sha256)
      damage.damaged.push_back(file.path);
    if (read < file.size) progress.add(file.size - read);
  }
  return damage;
}

}  // namespace zuvo
