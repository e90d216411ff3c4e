// Installed games: the list, their size on disk, removing and starting them.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app.h"
#include "core/games.h"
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

}  // namespace

// Starts the program at the path in its own folder and returns without waiting.
Status launch(const fs::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return fail(kGameFileMissing);
  if (auto started = platform::startProgram(path, {}, path.parent_path()); !started) {
    return fail(kCannotStart + started.error().message);
  }
  return {};
}

std::map<std::string, InstalledGame> App::Installed() {
  std::lock_guard lock(mu);
  return state.installed;
}

int64_t App::InstalledSize(const std::string& id) {
  if (!isGameId(id)) return 0;
  fs::path folder = gameFolder(*this, id);
  struct stat info{};
  if (::lstat(folder.c_str(), &info) != 0) return 0;
  if (!S_ISDIR(info.st_mode)) return info.st_size;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  return folderSize(fd);
}

Status App::Uninstall(const std::string& id) {
  if (!isGameId(id)) return fail(kBadGameId);
  if (!begin(id)) return fail(kGameBusy);
  struct Release {
    App& app;
    const std::string& key;
    ~Release() { app.end(key); }
  } release{*this, id};

  if (auto removed = removeGameFolder(*this, gameFolder(*this, id)); !removed) {
    return fail(kCannotRemove);
  }
  std::lock_guard lock(mu);
  state.installed.erase(id);
  save();
  return {};
}

Status App::Play(const std::string& id) {
  if (!isGameId(id)) return fail(kBadGameId);
  std::optional<InstalledGame> game;
  {
    std::lock_guard lock(mu);
    auto found = state.installed.find(id);
    if (found != state.installed.end()) game = found->second;
  }
  if (!game) return fail(kNotInstalled);
  return launch(gameFile(gameFolder(*this, id), game->entry));
}

}  // namespace zuvo
