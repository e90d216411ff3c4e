#pragma once
// The launcher state file "launcher.json": the token and the installed games, kept in memory
// and written through at every change.
//
// Threads: every method may be called from any thread; `mu` guards the state and is held
// while the file is written, so saves never interleave.

#include <cstdint>
#include <filesystem>
#include <functional>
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
  // The games folder it lives in (UTF-8), chosen when it was installed; empty: the default
  // one. The game's own folder is this folder and its id.
  std::string folder;
};

void to_json(nlohmann::json& j, const InstalledGame& game);

// --- play time: kept by game id apart from the install record, so an update or an
// uninstall keeps what was played.
// A game's program started by the launcher: its id with the system's start time of it, so
// that an id reused by a later process is not taken for the game.
struct PlayProcess {
  int pid = 0;
  uint64_t start = 0;  // platform::processStartTime; 0 unknown
};
// One sitting: from the first copy's start until no copy runs any more.
struct PlaySession {
  int64_t since = 0;   // ms since 1970-01-01 UTC
  int64_t seenAt = 0;  // the last moment the launcher saw a copy running
  std::vector<PlayProcess> processes;
};
struct PlayRecord {
  int64_t lastPlayed = 0;  // ms: the last start, and then its end
  int64_t playedMs = 0;    // time of the finished sittings
  std::optional<PlaySession> running;
};
// --- end of play time
// The game downloads' queue and settings ("downloads" in the file).
struct DownloadSettings {
  std::vector<std::string> queue;  // game ids, running first, then waiting, in order
  int parallel = 1;                // downloads that run at once, 1 to 3
  int64_t speedLimit = 0;          // bytes a second for all game downloads; 0: no limit
};

struct LauncherState {
  std::string token;  // plain in memory, protected on disk; empty = signed out
  std::map<std::string, InstalledGame> installed;
  std::map<std::string, PlayRecord> played;  // by game id; written only when not empty
  std::string gamesFolder;  // where new games go (UTF-8); empty: the default games folder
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

  std::map<std::string, PlayRecord> played();
  // Changes the game's play record under the lock and saves; a record left empty goes.
  void changePlay(const std::string& id, const std::function<void(PlayRecord&)>& change);

  std::string gamesFolder();
  // False when the file could not be written (memory holds the choice all the same).
  bool setGamesFolder(const std::string& folder);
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
