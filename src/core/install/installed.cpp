// Installed games: the list, their size on disk, removing and starting them.

#include "core/install/games.h"
#include "core/store_client/resumable.h"

#include <memory>

#include "base/rules.h"
#include "base/text.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "platform/system/files.h"

namespace zuvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCannotRemove = "ลบไม่ได้ ปิดเกมก่อนแล้วลองใหม่";
constexpr const char* kNotInstalled = "ยังไม่ได้ติดตั้งเกมนี้";
constexpr const char* kGameFileMissing = "หาไฟล์เกมไม่เจอ ลองติดตั้งใหม่";
constexpr const char* kCannotStart = "เปิดเกมไม่ได้: ";

// Starts the program at the path with no arguments, the launcher's environment and its own
// folder as the working folder; a background waiter reaps it. Does not wait for it.
Result<platform::StartedProgram> launch(const fs::path& path) {
  if (!platform::pathInfo(path, platform::Follow::yes)) return fail(kGameFileMissing);
  auto started = platform::startWatchedProgram(path, {}, path.parent_path());
  if (!started) return fail(kCannotStart + started.error().message);
  return started;
}

}  // namespace

std::map<std::string, InstalledGame> Games::installed() {
  return state_.installed();
}

int64_t Games::installedSize(const std::string& id) {
  if (!isGameFolderName(id)) return 0;
  return platform::treeSize(gameFolder(id));
}

Status Games::uninstall(const std::string& id) {
  if (!isGameFolderName(id)) return fail(kBadGameId);
  if (!jobs_.begin(id)) return fail(kGameBusy);
  struct Release {
    Jobs& jobs;
    const std::string& key;
    ~Release() { jobs.end(key); }
  } release{jobs_, id};
  return removeInstalled(id);
}

Status Games::removeInstalled(const std::string& id) {
  if (auto removed = folders_.remove(gameFolder(id)); !removed) return fail(kCannotRemove);
  state_.forget(id);
  std::error_code ec;
  fs::remove(fileList(id), ec);         // no list is as good
  discardPartial(partialDownload(id));  // a paused or cut download of it serves no more
  return {};
}

Status Games::play(const std::string& id) {
  if (!isGameFolderName(id)) return fail(kBadGameId);
  std::optional<InstalledGame> game = state_.game(id);
  if (!game) return fail(kNotInstalled);
  if (!platform::entryNameAllowed(game->entry)) return fail(kGameFileMissing);
  TRY_ASSIGN(platform::StartedProgram started, launch(gameFile(gameFolder(id), game->entry)));

  // A second copy joins the sitting the first one opened.
  int64_t now = nowMillis();
  PlayProcess process{started.id(), platform::processStartTime(started.id()).value_or(0)};
  state_.changePlay(id, [&](PlayRecord& record) {
    if (!record.running) record.running = PlaySession{now, now, {}};
    record.running->seenAt = now;
    record.running->processes.push_back(process);
    record.lastPlayed = now;
  });
  auto copy = std::make_shared<platform::StartedProgram>(std::move(started));
  watchCopy(id, process, [copy] { return copy->running(); });
  return {};
}

}  // namespace zuvo
