// Putting a staged launcher update in place of the running program, and the start-up steps
// that finish an update: wait for the old process, check the promised version, clean up.

#include <charconv>
#include <random>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "core/install/unzip.h"
#include "core/publish/pack.h"
#include "core/update/updater.h"
#include "platform/platform.h"
#include "platform/system/files.h"
#include "release/version.h"

namespace zuvo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUpdateFolderPrefix = ".zuvo-update-";
constexpr std::string_view kCheckFolderPrefix = ".zuvo-check-";
constexpr int kRenameAttempts = 10;
constexpr std::chrono::seconds kOldProcessWait{20};
// The old program, still running, waits for the report of the program an update at start-up
// started; one that RestartToUpdate started waits for the old program to end instead.
constexpr std::string_view kAfterUpdate = "--after-update=";
constexpr std::string_view kAfterRestart = "--after-restart=";
constexpr const char* kStartedReport = "update-started.txt";
constexpr std::chrono::milliseconds kReportPoll{50};

// Where a program that can't replace itself should go: a Mac bundle into Applications; a
// program file (Zuvo.exe) into a folder of the person's own, since Windows has no such
// folder and Program Files needs an administrator.
std::string folderNotWritable(const fs::path& target) {
  if (target.extension() == ".app") {
    return "Zuvo อัปเดตตัวเองในโฟลเดอร์นี้ไม่ได้ ย้ายแอพไปไว้ใน Applications หรือดาวน์โหลดใหม่จากเว็บ";
  }
  return "Zuvo อัปเดตตัวเองในโฟลเดอร์นี้ไม่ได้ ย้าย Zuvo ไปไว้ในโฟลเดอร์ของคุณเอง เช่น Documents "
         "หรือดาวน์โหลดใหม่จากเว็บ";
}

std::string randomDigits() {
  std::random_device device;
  std::uniform_int_distribution<uint64_t> digits(1'000'000'000ULL, 9'999'999'999ULL);
  return std::to_string(digits(device));
}

std::optional<int> readProcessNumber(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

fs::path withSuffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += pathFromUtf8(suffix);
  return out;
}

// A folder removed with everything in it when the owner goes away.
class ScratchFolder {
 public:
  explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Flushes a file, or a folder and everything in it, so that a rename that later makes it the
// launcher never points at bytes still in the page cache when the power goes.
void syncTree(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      auto status = it->symlink_status(ec);
      if (fs::is_regular_file(status) || fs::is_directory(status))
        platform::syncQuietly(it->path());
    }
    platform::syncQuietly(path);
  } else if (fs::is_regular_file(fs::symlink_status(path, ec))) {
    platform::syncQuietly(path);
  }
}

// Extraction and probe folders that a launcher killed in the middle left beside the program;
// only the copy that owns the program (no other one runs) sweeps them.
void sweepScratchFolders(const fs::path& folder) {
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    std::string name = item.path().filename().string();
    if (!name.starts_with(kUpdateFolderPrefix) && !name.starts_with(kCheckFolderPrefix)) continue;
    if (!item.is_directory(ec) || item.is_symlink(ec)) continue;
    std::error_code ignored;
    fs::remove_all(item.path(), ignored);
  }
}

}  // namespace

fs::path updateTargetFrom(const fs::path& launcher) {
  if (launcher.string().find("/AppTranslocation/") != std::string::npos)
    return "/Applications/Zuvo.app";
  return launcher;
}

bool Updater::canReplace(const fs::path& path) const {
  if (path.string().find("/AppTranslocation/") != std::string::npos) return false;
  fs::path probe =
      path.parent_path() / pathFromUtf8(std::string(kCheckFolderPrefix) + randomDigits());
  if (!platform::makeFolder(probe, 0700)) return false;
  (void)platform::removeEmptyFolder(probe);
  return true;
}

Status Updater::renameRetry(const fs::path& from, const fs::path& to) const {
  Status last;
  for (int attempt = 0; attempt < kRenameAttempts; attempt++) {
    last = renameOnce(from, to);
    if (last) return last;
    std::this_thread::sleep_for(renamePause);
  }
  return last;
}

Result<fs::path> Updater::applyStaged() const {
  if (isDevelopment()) return fs::path();
  std::error_code ec;
  if (!fs::exists(stagedInfo(), ec)) return fs::path();
  // The archive is hashed and extracted through one open file: what was checked is what goes
  // in place, whatever happens to the staged name meanwhile.
  UniqueFd archive;
  auto staged = [&]() -> Result<Staged> {
    TRY_ASSIGN(Staged record, readStaged());
    TRY_ASSIGN(archive, openForReading(stagedZip()));
    TRY_ASSIGN(FileDigest digest, sha256File(archive.get(), stagedZip().string()));
    if (asciiLower(digest.sha256) != asciiLower(record.sha256))
      return fail("ไฟล์อัปเดตในเครื่องถูกแก้ไข");
    return record;
  }();
  if (!staged || !release::Newer(staged->version, ownVersion)) {
    archive = UniqueFd();  // Windows removes no file that is still open
    fs::remove_all(updateDir(), ec);
    if (!staged) return fail(staged.error());
    return fs::path();
  }
  auto where = updateTarget();
  if (!where) return fail(where.error());
  const fs::path target = *where;

  ScratchFolder scratch(target.parent_path() /
                        pathFromUtf8(std::string(kUpdateFolderPrefix) + randomDigits()));
  if (!platform::makeFolder(scratch.path(), 0755)) return fail(folderNotWritable(target));

  const fs::path checked = platform::openFilePath(archive.get());
  auto unpacked = [&]() -> Result<fs::path> {
    auto entry = zipEntry(checked);
    if (!entry) return fail(entry.error());
    if (auto extracted = unzip(checked, scratch.path()); !extracted) return fail(extracted.error());
    fs::path program = scratch.path() / pathFromUtf8(*entry);
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(program, missing)))
      return fail("ไม่พบ " + *entry + " ในไฟล์อัปเดต");
    return program;
  }();
  archive = UniqueFd();
  if (!unpacked) {
    fs::remove_all(updateDir(), ec);
    return fail("แตกไฟล์อัปเดตไม่ได้: " + unpacked.error().message);
  }
  syncTree(*unpacked);

  const fs::path old = withSuffix(target, ".old");
  fs::remove_all(old, ec);
  bool movedAside = false;
  if (fs::exists(fs::symlink_status(target, ec))) {
    if (!renameRetry(target, old)) return fail(folderNotWritable(target));
    movedAside = true;
  }
  if (auto placed = renameRetry(*unpacked, target); !placed) {
    if (movedAside) (void)renameOnce(old, target);
    return fail("วางเวอร์ชันใหม่ไม่ได้: " + placed.error().message);
  }
  platform::syncQuietly(target.parent_path());

  fs::remove_all(updateDir(), ec);
  (void)writeFile(dir / "update-expect.txt", staged->version, 0644);
  logLine("updated " + ownVersion + " → " + staged->version);
  return target;
}

Status Updater::relaunch(const fs::path& program) const {
  return platform::startProgram(program, {std::string(kAfterRestart) + std::to_string(ownProcess)},
                                program.parent_path());
}

bool Updater::startUpdated(const fs::path& program) const {
  // The new program takes the promise over (and removes it) as it starts.
  std::string promised(trim(readFile(dir / "update-expect.txt").value_or("")));
  std::error_code ec;
  fs::remove(dir / kStartedReport, ec);
  auto started = platform::startWatchedProgram(
      program, {std::string(kAfterUpdate) + std::to_string(ownProcess)}, program.parent_path());
  if (!started) {
    // A program that can't even be started would fail every start after this one: the old
    // program goes back and this process, the old program, goes on to its window.
    logLine("start updated copy: " + started.error().message);
    rollBack(program, promised);
    return false;
  }
  auto reported = [&] { return fs::exists(dir / kStartedReport, ec); };
  auto deadline = std::chrono::steady_clock::now() + startLimit;
  bool ended = false;
  while (!reported()) {
    // An end seen after the last look still leaves the report that came just before it.
    if (!started->running()) {
      ended = true;
      if (reported()) break;
      logLine("updated copy ended before it started");
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      logLine("updated copy did not start within " + std::to_string(startLimit.count()) + " ms");
      break;
    }
    std::this_thread::sleep_for(kReportPoll);
  }
  if (reported()) {
    fs::remove(dir / kStartedReport, ec);
    return true;
  }
  if (!ended) started->end();
  rollBack(program, promised);
  return false;
}

void Updater::reportStarted(int oldProcess) const {
  // Without it the old program takes this one for broken once its time is up.
  if (auto written = writeFile(dir / kStartedReport, ownVersion, 0644); !written)
    logLine("update report: " + written.error().message);
  // Windows removes no program that still runs: the old one goes once it has ended.
  waitForExit(oldProcess, kOldProcessWait);
  if (auto where = updateTarget()) {
    std::error_code ec;
    fs::remove_all(withSuffix(*where, ".old"), ec);  // still in use: tried again next start
    fs::remove_all(withSuffix(*where, ".failed"), ec);
    sweepScratchFolders(where->parent_path());
  }
}

std::optional<int> startedByUpdate(const std::vector<std::string>& args) {
  for (const auto& argument : args) {
    if (argument.starts_with(kAfterUpdate))
      return readProcessNumber(std::string_view(argument).substr(kAfterUpdate.size()));
  }
  return std::nullopt;
}

void Updater::checkExpected() const {
  fs::path expectFile = dir / "update-expect.txt";
  auto text = readFile(expectFile);
  if (!text) return;
  std::error_code ec;
  fs::remove(expectFile, ec);
  std::string promised(trim(*text));
  if (promised == ownVersion) return;
  logLine("update promised " + promised + " but this is " + ownVersion + "; skipping that release");
  (void)writeFile(dir / "update-skip.txt", promised, 0644);
}

bool Updater::otherCopyRunning() const {
  auto text = readFile(dir / "launcher.pid");
  if (!text) return false;
  auto number = readProcessNumber(trim(*text));
  if (!number || *number == ownProcess) return false;
  if (!platform::processAlive(*number)) return false;
  // Windows soon gives an ended launcher's id to another process: "launcher.started" keeps
  // the id with its process's start time, which tells the two apart.
  auto started = readFile(dir / "launcher.started");
  if (!started) return true;
  std::string kept = trim(*started);
  size_t space = kept.find(' ');
  if (space == std::string::npos || readProcessNumber(kept.substr(0, space)) != number) return true;
  std::string time = kept.substr(space + 1);
  uint64_t recorded = 0;
  auto [end, error] = std::from_chars(time.data(), time.data() + time.size(), recorded);
  if (error != std::errc() || end != time.data() + time.size()) return true;
  auto actual = platform::processStartTime(*number);
  return !actual || *actual == recorded;
}

void waitForExit(int process, std::chrono::milliseconds longest) {
  auto deadline = std::chrono::steady_clock::now() + longest;
  while (platform::processAlive(process) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void Updater::rollBack(const fs::path& target, std::string_view promised) const {
  std::error_code ec;
  auto expected = readFile(dir / "update-expect.txt");
  fs::remove(dir / "update-expect.txt", ec);
  std::string skipped = expected ? std::string(trim(*expected)) : std::string(promised);
  if (!skipped.empty()) (void)writeFile(dir / "update-skip.txt", skipped, 0644);
  const fs::path old = withSuffix(target, ".old");
  if (!fs::exists(fs::symlink_status(old, ec))) {
    logLine("update rollback: no old program to put back");
    return;
  }
  // Moved aside before it goes: Windows may still hold a program file that was started.
  const fs::path failed = withSuffix(target, ".failed");
  fs::remove_all(failed, ec);
  if (auto aside = renameRetry(target, failed); !aside) {
    logLine("update rollback: " + aside.error().message);
    return;
  }
  if (auto back = renameRetry(old, target); !back) {
    (void)renameOnce(failed, target);
    logLine("update rollback: " + back.error().message);
    return;
  }
  platform::syncQuietly(target.parent_path());
  fs::remove_all(failed, ec);  // one still held goes at the next start
  logLine("update " + skipped + " did not start; put back " + ownVersion + " and skipping it");
}

bool Updater::startupUpdate(const std::vector<std::string>& args) const {
  for (const auto& argument : args) {
    if (!argument.starts_with(kAfterRestart)) continue;
    auto number = readProcessNumber(std::string_view(argument).substr(kAfterRestart.size()));
    if (number && *number != ownProcess) waitForExit(*number, kOldProcessWait);
  }
  if (otherCopyRunning()) return false;
  checkExpected();
  // After an update at start-up the old program is kept until this one has reported (it
  // rolls back to it otherwise); reportStarted removes it.
  bool reportDue = startedByUpdate(args).has_value();
  if (auto where = updateTarget(); where && !reportDue) {
    std::error_code ec;
    fs::remove_all(withSuffix(*where, ".old"), ec);  // may still be in use: tried again next start
    fs::remove_all(withSuffix(*where, ".failed"), ec);
    sweepScratchFolders(where->parent_path());
  }
  auto applied = applyStaged();
  if (!applied) {
    logLine("update at start: " + applied.error().message);
    return false;
  }
  if (applied->empty()) return false;
  return startUpdated(*applied);
}

}  // namespace zuvo
