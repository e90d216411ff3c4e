/*
 * Picks the local data folder and moves each folder of kLocalFolders into it from the data folder,
 * one rename per folder; when the local folder cannot be made or the games cannot be moved, the
 * answer is the data folder itself.
 */
#include "core/local_data.h"

#include "base/files.h"
#include "base/log.h"
#include "platform/platform.h"

namespace zuvo {

namespace fs = std::filesystem;

fs::path localDataFolder(const fs::path& dataDir, const fs::path& localRoot) {
  fs::path local = localRoot / "Zuvo";
  std::error_code ec;
  // The same folder, by path or by what the file system says, leaves nothing to move.
  if (local == dataDir || fs::equivalent(local, dataDir, ec)) return dataDir;
  bool made = fs::create_directories(local, ec);
  if (ec) {
    logLine("local data folder: " + ec.message() + "; keeping everything in the data folder");
    return dataDir;
  }
  if (made) fs::permissions(local, fs::perms(0755), ec);

  for (std::string_view name : kLocalFolders) {
    fs::path from = dataDir / pathFromUtf8(name);
    fs::path to = local / pathFromUtf8(name);
    if (!fs::exists(fs::symlink_status(from, ec))) continue;
    // A copy already in the local folder wins; the data folder's copy stays where it is.
    if (fs::exists(fs::symlink_status(to, ec))) {
      logLine("local data folder: " + std::string(name) +
              " is in both folders; using the local one");
      continue;
    }
    if (auto moved = platform::moveFolder(from, to); !moved) {
      logLine("move " + std::string(name) + " to the local data folder: " + moved.error().message);
      // "games" is tried first, so returning here leaves every folder in the data folder.
      if (name == "games") return dataDir;
      continue;  // a partial download starts again; the web view makes a new cache
    }
    logLine("moved " + std::string(name) + " to the local data folder");
  }
  return local;
}

}  // namespace zuvo
