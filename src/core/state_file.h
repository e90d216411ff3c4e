#pragma once
// The launcher state file "launcher.json": the token and the installed games, kept in memory
// and written through at every change.
//
// Threads: every method may be called from any thread; `mu` guards the state and is held
// while the file is written, so saves never interleave.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zuvo {

struct InstalledGame {
  std::string version;
  std::string entry;        // executable path relative to the game folder, "/" between parts
  int64_t installedAt = 0;  // ms since 1970-01-01 UTC
};

void to_json(nlohmann::json& j, const InstalledGame& game);

// The game downloads' queue and settings ("downloads" in the file).
struct DownloadSettings {
  std::vector<std::string> queue;  // game ids, running first, then waiting, in order
  int parallel = 1;                // downloads that run at once, 1 to 3
  int64_t speedLimit = 0;          // bytes a second for all game downloads; 0: no limit
};

struct LauncherState {
  std::string token;  // plain in memory, protected on disk; empty = signed out
  std::map<std::string, InstalledGame> installed;
  DownloadSettings downloads;
};

class StateFile {
 public:
  // Loads the file when it is there; a missing, unreadable or malformed file gives a fresh,
  // signed-out state (what could be read is kept, the problem is logged). Never writes, and
  // never asks for the token's key: that waits for the token's first use.
  explicit StateFile(std::filesystem::path file);
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  const std::filesystem::path& path() const { return file_; }

  std::string token();
  void setToken(const std::string& token);
  // Signs out only when the token held is still `refused`: a refusal of an older token must
  // not end a sign-in made while its request was under way.
  void clearTokenIf(const std::string& refused);

  std::map<std::string, InstalledGame> installed();
  std::optional<InstalledGame> game(const std::string& id);
  // False when the file could not be written (memory holds the record all the same).
  bool recordInstall(const std::string& id, const InstalledGame& game);
  void forget(const std::string& id);

  DownloadSettings downloads();
  // False when the file could not be written (memory holds the settings all the same).
  bool setDownloads(const DownloadSettings& downloads);

 private:
  // Caller holds mu; a failure is logged and gives false, memory keeps the new state.
  bool save();
  // Caller holds mu: the token read from the file, unsealed at its first use.
  void openToken();

  const std::filesystem::path file_;
  std::mutex mu;
  LauncherState state;
  bool tokenOpened_ = true;  // false while state.token still holds the file's sealed text
};

}  // namespace zuvo
