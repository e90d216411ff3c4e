#pragma once
// The games on this computer: installing one from the store (download, check, unpack beside
// the old installation, swap the folders, record it), the list and sizes, removing and
// starting them, and putting back what a stopped install left. (The game-id rule is
// base/rules.h.)
//
// Threads: every method may run on any thread. A game's busy key (Jobs) keeps one install
// or removal per game at a time; the record lives in the state file, under its own lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "core/install/unzip.h"
#include "core/jobs.h"
#include "core/state_file.h"
#include "core/store_client/api.h"
#include "core/threads.h"
#include "platform/platform.h"

namespace zuvo {

inline constexpr const char* kBadGameId = "bad game id";
inline constexpr const char* kGameBusy = "กำลังโหลดเกมนี้อยู่";
inline constexpr const char* kNotDownloading = "ไม่ได้กำลังโหลดเกมนี้";
// Room kept free beyond the archive and the unpacked build (file-system overhead, the
// state file, the game's first saves).
inline constexpr uint64_t kRoomMargin = 64ull * 1024 * 1024;

// A path inside a game folder from its "/"-separated form. Empty and "." parts are dropped
// and ".." never climbs above the folder; a leading "/" doesn't replace the folder.
// A game id that names its folder on this system too ("con" is a device on Windows).
bool isGameFolderName(std::string_view id);
std::filesystem::path gameFile(const std::filesystem::path& folder, std::string_view entry);

// What checking an installed game against its file list found, as paths in the list.
struct GameDamage {
  std::vector<std::string> missing;  // not there (or no longer a file)
  std::vector<std::string> changed;  // another size
  std::vector<std::string> damaged;  // the same size, other bytes
};
// "1.4 GB", "350 MB": sizes in messages to the person.
std::string sizeText(uint64_t bytes);
// True when a folder on the way from the game's folder `root` to `path`, or the game's folder
// itself, is a link.
bool throughLink(const std::filesystem::path& root, const std::filesystem::path& path);
// The Thai line for the person: how many files, which, and that repair loads the game again.
std::string describeDamage(const GameDamage& damage);
// The "files" of a file list: path, size and SHA-256 of each.
nlohmann::json fileListEntries(const std::vector<UnpackedFile>& files);

class Games {
 public:
  // `folders` moves and removes game folders; a running game can make either fail.
  Games(std::filesystem::path dataDir, StateFile& state, const StoreClient& store, Jobs& jobs,
        platform::FolderOperations folders = {});

  // "games" in the data folder: the default games folder. Each game's file list is kept here,
  // wherever the game itself lives.
  std::filesystem::path folder() const { return dataDir_ / "games"; }
  // Where new installs go: the games folder the person chose, or the default one. A game
  // lives in the games folder recorded at its install (one folder per game, named by its id).
  std::filesystem::path chosenFolder();
  // {"path", "default", "free" (bytes, -1 unknown), "default_path"}: the chosen games folder
  // as the settings page shows it.
  nlohmann::json gamesFolder();
  // Chooses the games folder for new installs: any absolute path on any drive, made when
  // missing, that can be written and has room. Empty text goes back to the default.
  Status setGamesFolder(const std::string& text);

  // Starts moving an installed game to another games folder (job kind "move", progress in
  // bytes copied): copy, check the copy against the file list, switch the record, remove the
  // old copy. Refused while the game runs.
  Status move(const std::string& id, const std::string& folder);
  // The move itself, on the calling thread; a stop undoes it.
  Status moveNow(const std::string& id, const std::filesystem::path& to, std::stop_token stop = {});
  // The installed game's own folder (for the person to open).
  Result<std::filesystem::path> installedFolder(const std::string& id);

  // Puts the game's install in the download queue under its busy key and returns at once.
  Status install(const std::string& id);
  // The queue as the last run left it, with its settings; run once at start after recover.
  void restoreDownloads();
  Status moveDownloadToTop(const std::string& id);
  // A running or waiting download stops and leaves nothing; a paused one is thrown away.
  Status cancelDownload(const std::string& id);
  // Downloads at once (1 to 3) and the speed limit in bytes a second (0: none), saved.
  Status setDownloadSettings(int64_t parallel, int64_t speedLimit);
  // {"order", "running", "parallel", "speed_limit"}
  nlohmann::json downloads();
  // The install job itself, run on the calling thread; a stop ends its download.
  Status installNow(const std::string& id, std::stop_token stop = {});
  // Puts back what a launcher stopped in the middle of an install left behind: a swap that
  // had put the new build in place is recorded, one that had not is undone (the ".old"
  // folder comes back); unfinished ".new" folders, stale ".old" folders, old installations
  // moved aside and downloads in "tmp" that can no longer resume are removed. Run once at
  // start by the copy that holds the single-instance lock; a game whose busy key is held (an
  // install the pages started meanwhile) is left alone.
  void recover();

  // Stops the game's running download, keeping what it has for a later install to continue;
  // its last event says `paused`. Fails when no install of the game runs.
  Status pause(const std::string& id);
  // Downloads that wait to be continued (paused, cut, or left by a quit), by game id:
  // bytes so far and the whole length (-1 unknown), a running download's too.
  std::map<std::string, std::pair<int64_t, int64_t>> paused();

  // Starts checking the game's files against the list its install recorded (job kind
  // "verify", progress in bytes read); the job fails with describeDamage's line when a
  // listed file is missing or differs. Files the list doesn't name are never looked at.
  Status verify(const std::string& id);
  // The check itself, on the calling thread.
  Result<GameDamage> verifyNow(const std::string& id, std::stop_token stop = {});
  // The same check of a copy of the game at `root`, reported as `task`.
  Result<GameDamage> verifyAt(const std::string& id, const std::filesystem::path& root,
                              std::stop_token stop, Task task);

  std::map<std::string, InstalledGame> installed();
  // Bytes of the game's folder on disk; 0 when there is none.
  int64_t installedSize(const std::string& id);
  Status uninstall(const std::string& id);
  // Files in the game's folder that its file list doesn't name: made by the game (saves,
  // settings). None when the game has no trustworthy list.
  struct OwnFiles {
    std::vector<std::string> paths;  // "/"-separated, relative to the game's folder
    int64_t bytes = 0;
  };
  Result<OwnFiles> ownFiles(const std::string& id);
  // Uninstalls, first putting the game's own files aside ("kept/<id>" in the data folder);
  // the next install of the game brings them back. Nothing is removed when they can't be
  // put aside.
  Status uninstallKeepingOwnFiles(const std::string& id);
  // Starts the game's program in its own folder; does not wait for it. The copy is watched
  // until it ends, and its time goes to the game's play record.
  Status play(const std::string& id);
  // The play records by game id (kept after an uninstall).
  std::map<std::string, PlayRecord> played();
  // Run once at start: a sitting that a closed (or killed) launcher left open goes on when a
  // copy of the game still runs, watched again; otherwise it ends at the last moment a copy
  // was seen running, so a game that ended unseen never counts on.
  void resumePlay();
  // The launcher closes: the running copies are noted as seen now and no longer watched.
  void stopWatching();

 private:
  // A build's archive as downloaded, with what the answer's head said of the build.
  struct BuildDownload {
    std::filesystem::path archive;
    std::string version, entry, sha256;  // sha256 as the store sent it, maybe empty
    std::string archiveSha256;           // of the bytes received
  };
  // The install's steps: download (resuming) → unpack beside the old build → swap.
  Result<BuildDownload> downloadBuild(const std::string& id, std::stop_token stop);
  // Unpacks into "<id>.new", checks the entry program is there and carries the game's own
  // files over; removes "<id>.new" on failure.
  Result<std::vector<UnpackedFile>> unpackBuild(const std::string& id, const BuildDownload& build,
                                                const std::filesystem::path& home);
  // Puts "<id>.new" in place of the game folder under a swap record, then records the game
  // and its file list. The record holds the list too: a start after a kill in between
  // writes the list of the build that is in place, never leaving the old build's beside it.
  Status swapIn(const std::string& id, const InstalledGame& game,
                const std::vector<UnpackedFile>& files);
  // An update (or repair) of an installed game from chunks: the store's chunk index of the
  // current build, the chunks the installed files hold (each checked by its hash as it is
  // read) and the rest downloaded, written into "<id>.new" and checked file by file, the
  // game's own files carried over. None when the store has no index or the chunks to
  // download would cost more than most of the archive: the archive is downloaded then.
  struct ChunkedBuild {
    InstalledGame game;
    std::vector<UnpackedFile> files;
  };
  Result<std::optional<ChunkedBuild>> buildFromChunks(const std::string& id, std::stop_token stop);
  // "tmp/<id>.chunks": chunks downloaded for the game's update, kept until it is in place.
  std::filesystem::path downloadedChunks(const std::string& id) const;
  // The installed game's file list, whole; the Thai reason when there is none or it can't
  // be read.
  Result<std::vector<UnpackedFile>> recordedFiles(const std::string& id) const;

  // A games folder the person typed, as an absolute path; made when missing, and checked for
  // being writable and having room.
  Result<std::filesystem::path> checkGamesFolder(const std::string& text);
  // "<id>.move" in the default games folder: from where to where a move runs.
  std::filesystem::path moveRecord(const std::string& id) const;
  // Finishes or undoes the move that a stopped launcher left.
  void recoverMove(const std::string& id);
  // The games folder a recorded game lives in.
  std::filesystem::path placeOf(const InstalledGame& game) const;
  // An installed game's games folder; for one not installed, where it would go now.
  std::filesystem::path homeOf(const std::string& id) const;
  std::filesystem::path gameFolder(const std::string& id) const {
    return homeOf(id) / pathFromUtf8(id);
  }
  // "tmp/<id>.part": the game's download, kept between tries and runs while it can resume.
  std::filesystem::path partialDownload(const std::string& id) const;
  // "<id>.files.json" beside the game folder: path, size and SHA-256 of each file the
  // install put in place. Kept outside the folder so the game never sees it.
  std::filesystem::path fileList(const std::string& id) const;
  Status recordFiles(const std::string& id, const nlohmann::json& entries);
  // Copies into `fresh` each regular file of the installed game that its file list doesn't
  // name (made by the game) and the new build doesn't bring; without a readable list every
  // file the new build doesn't bring is copied. Copies, so the old build stays whole until
  // the swap.
  void carryOver(const std::string& id, const std::filesystem::path& installed,
                 const std::filesystem::path& fresh) const;
  // The paths the game's file list names; nothing when there is no trustworthy list.
  std::optional<std::set<std::string>> listedFiles(const std::string& id) const;
  // "kept/<id>" in the data folder: the own files of an uninstalled game, kept for its next
  // install.
  std::filesystem::path keptFolder(const std::string& id) const;
  // Copies the kept files into `fresh` where the new build has no file of that name.
  void restoreKept(const std::string& id, const std::filesystem::path& fresh) const;
  // Removal under the game's busy key, which the caller holds: folder, record, file list.
  Status removeInstalled(const std::string& id);
  void saveDownloadOrder(const std::vector<std::string>& order);
  // Bytes kept from an earlier try of the game's download and its whole length (0, 0: none).
  std::pair<int64_t, int64_t> keptDownload(const std::string& id) const;
  // Fails with the Thai room message when the download and its unpacked build won't fit.
  Status checkRoom(const HttpAnswer& head, int64_t onDisk, const std::filesystem::path& home) const;
  // The same for the unpacked build alone, weighed from the archive (the download is done).
  Status checkUnpackRoom(uint64_t unpacked, const std::filesystem::path& home) const;
  // Removes an old installation; one that can't be removed is moved aside under a name of
  // its own ("<id>.old-<digits>"), which the next start sweeps.
  Status clearOld(const std::filesystem::path& old);
  // Finishes or undoes the swap that a stopped install left, so that the installed record
  // and the game folder agree.
  void recoverGame(const std::string& id, const std::filesystem::path& home);

  const std::filesystem::path dataDir_;
  StateFile& state_;
  const StoreClient& store_;
  Jobs& jobs_;
  const platform::FolderOperations folders_;

  // Watches one copy of a game until it ends (then endCopy) or the watching stops (then the
  // sitting is noted as seen and stays open for the next start).
  void watchCopy(const std::string& id, PlayProcess process, std::function<bool()> running);
  void endCopy(const std::string& id, const PlayProcess& process, int64_t at);
  void noteSeen(const std::string& id, int64_t at);

  RateLimit limit_;
  std::mutex settingsMu_;  // one read-change-write of the saved download settings at a time
  DownloadQueue queue_;    // after the members its jobs use
  // Last, so the watchers stop before anything they use goes.
  OwnedThreads watchers_;
};

}  // namespace zuvo
