// Installed games: the list, their size on disk, removing and starting them.

#include "core/games.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/rules.h"
#include "platform/platform.h"

namespace zuvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCannotRemove = "ลบไม่ได้ ปิดเกมก่อนแล้วลองใหม่";
constexpr const char* kNotInstalled = "ยังไม่ได้ติดตั้งเกมนี้";
constexpr const char* kGameFileMissing = "หาไฟล์เกมไม่เจอ ลองติดตั้งใหม่";
constexpr const char* kCannotStart = "เปิดเกมไม่ได้: ";

// Bytes of everything below an open folder, links by their own size; entries that can't be
// read and folders that can't be listed are skipped.
int64_t folderSize(int folder) {
  DIR* listing = ::fdopendir(folder);  // takes the descriptor
  if (!listing) {
    ::close(folder);
    return 0;
  }
  int64_t total = 0;
  while (dirent* item = ::readdir(listing)) {
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat info{};
    if (::fstatat(::dirfd(listing), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      int below = ::openat(::dirfd(listing), item->d_name,
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (below >= 0) total += folderSize(below);
      continue;
    }
    total += info.st_size;
  }
  ::closedir(listing);
  return total;
}

// Starts the program at the path with no arguments, the launcher's environment and its own
// folder as the working folder; a background waiter reaps it. Does not wait for it.
Status launch(const fs::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return fail(kGameFileMissing);
  if (auto started = platform::startProgram(path, {}, path.parent_path()); !started) {
    return fail(kCannotStart + started.error().message);
  }
  return {};
}

}  // namespace

std::map<std::string, InstalledGame> Games::installed() { return state_.installed(); }

int64_t Games::installedSize(const std::string& id) {
  if (!isGameId(id)) return 0;
  fs::path folder = gameFolder(id);
  struct stat info{};
  if (::lstat(folder.c_str(), &info) != 0) return 0;
  if (!S_ISDIR(info.st_mode)) return info.st_size;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  return folderSize(fd);
}

Status Games::uninstall(const std::string& id) {
  if (!isGameId(id)) return fail(kBadGameId);
  if (!jobs_.begin(id)) return fail(kGameBusy);
  struct Release {
    Jobs& jobs;
    const std::string& key;
    ~Release() { jobs.end(key); }
  } release{jobs_, id};

  if (auto removed = folders_.remove(gameFolder(id)); !removed) return fail(kCannotRemove);
  state_.forget(id);
  return {};
}

Status Games::play(const std::string& id) {
  if (!isGameId(id)) return fail(kBadGameId);
  std::optional<InstalledGame> game = state_.game(id);
  if (!game) return fail(kNotInstalled);
  return launch(gameFile(gameFolder(id), game->entry));
}

}  // namespace zuvo
