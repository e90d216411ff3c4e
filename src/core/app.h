#pragma once
// The one native object of a launcher process: a façade. Its capitalised methods are the
// pages' interface (bound by bindings.cpp); each is a short call into one of the
// collaborators it holds, where the work lives: the state file, the jobs, the store client,
// the account, the games on this computer, and launcher updates.
//
// Threads: the bound methods run concurrently on the shell's worker threads and on the
// launcher's own background tasks. Each collaborator guards its own data; `mu` guards only
// the window's stay-on-top timer. Every thread that uses the App belongs to it (the window's
// bridge calls through calls(), jobs, the update watcher, the timer); shutdown stops and
// joins them, so the App can then be destroyed and the program end normally.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "core/install/games.h"
#include "core/jobs.h"
#include "core/offline_library.h"
#include "core/state_file.h"
#include "core/store_client/api.h"
#include "core/store_client/raw_json.h"
#include "core/store_client/signin.h"
#include "core/threads.h"
#include "core/update/update_app.h"
#include "platform/platform.h"

namespace zuvo {

class Shell;

class App {
 public:
  // Makes the App and loads "launcher.json" from the data folder. `folders` moves and
  // removes game folders (the system's own unless a test stands for a running game).
  // `localDir` holds the games, the partial downloads and the web view's data (see
  // local_data.h); empty means the data folder itself.
  static std::unique_ptr<App> create(const std::filesystem::path& dataDir,
                                     platform::FolderOperations folders = {},
                                     const std::filesystem::path& localDir = {});
  explicit App(std::filesystem::path dataDir, platform::FolderOperations folders = {},
               std::filesystem::path localDir = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  std::atomic<Shell*> ctx{nullptr};  // absent until startup; never set for the command line
  const std::filesystem::path dir;
  const std::filesystem::path localDir;
  std::mutex mu;

  ~App() { shutdown(); }

  StateFile& stateFile() { return state_; }
  Jobs& jobs() { return jobs_; }
  // Where a shell runs the pages' calls: threads this App owns.
  OwnedThreads& calls() { return calls_; }

  // The window is closing: no new job is taken and waiting work is cancelled (a browser
  // sign-in, transfers, the update check), without waiting for it. Any thread.
  void stopWaiting();
  // The window has closed: stopWaiting, then every thread is joined. Call from a thread the
  // App doesn't own (the program's main thread); later calls do nothing.
  void shutdown();

  // --- start-up and window ---
  // This program was started by an update at start-up in the place of process
  // `oldProcess`, which waits for startup to report that it started. Call before startup.
  void startedByUpdate(int oldProcess) { oldProcess_ = oldProcess; }
  void startup(Shell& shell);
  void onSecondInstance(const std::vector<std::string>& args, const std::string& workingDir);
  void bringToFront();
  std::map<std::string, std::string> Info();

  // --- store API, account and sign-in ---
  Result<RawJson> Request(const std::string& method, const std::string& path,
                          const nlohmann::json& body);
  Result<RawJson> Me();
  // The last person, store settings and game list kept from the store, for a library
  // without the store; null when signed out or nothing is kept.
  RawJson OfflineLibrary();
  Result<RawJson> Login(const std::string& email, const std::string& password);
  Result<RawJson> Register(const std::string& email, const std::string& name,
                           const std::string& password);
  void Logout();
  Result<RawJson> GoogleLogin();
  void CancelGoogleLogin();
  void OpenURL(const std::string& url);

  // --- pictures ---
  Result<std::string> PickImage();
  Result<std::string> SlipImage(int64_t orderId);

  // --- games on this computer ---
  Status Install(const std::string& id);
  Status PauseInstall(const std::string& id);
  // {game id: {"done", "total"}} of downloads waiting to be continued.
  nlohmann::json PausedInstalls();
  // The download queue: {"order", "running", "parallel", "speed_limit"}.
  nlohmann::json Downloads();
  Status MoveDownloadToTop(const std::string& id);
  Status CancelDownload(const std::string& id);
  // Downloads at once (1 to 3) and the speed limit in bytes a second (0: none).
  Status SetDownloadSettings(int64_t parallel, int64_t speedLimit);
  // The pages heard that the game is installed: when the window is not in front the desktop
  // says so (title: the game's name as the store gives it), and a click on that brings the
  // window with the game's row (event "show-game").
  Status NotifyInstalled(const std::string& id, const std::string& title);
  std::map<std::string, InstalledGame> Installed();
  int64_t InstalledSize(const std::string& id);
  Status Uninstall(const std::string& id);
  // Checks an installed game's files against the list its install recorded (task kind
  // "verify"); repair is Install, which keeps the old copy until the new one is in place.
  Status VerifyGame(const std::string& id);
  Status Play(const std::string& id);
  // {game id: {"last_played", "played_ms", "running"}}: when each game was last played and
  // for how long in all, a sitting still running counted up to now.
  nlohmann::json PlayTimes();
  // {"path", "default", "free", "default_path"}: where new games go, and the room there.
  nlohmann::json GamesFolder();
  // Chooses where new games go (empty: the default); answers as GamesFolder.
  Result<nlohmann::json> SetGamesFolder(const std::string& path);
  // Moves an installed game to another games folder (task kind "move").
  Status MoveGame(const std::string& id, const std::string& folder);
  // Shows the installed game's folder in the system's file manager.
  Status OpenGameFolder(const std::string& id);
  // {"count", "bytes", "names"}: files the game made in its folder (not in its file list),
  // for the uninstall question; names are the first few.
  Result<nlohmann::json> OwnFiles(const std::string& id);
  // Uninstall that keeps those files for the game's next install.
  Status UninstallKeepingOwnFiles(const std::string& id);

  // --- publishing builds ---
  Result<nlohmann::json> PickBuild();  // null when the owner cancels
  Status UploadBuild(const std::string& gameID, const std::string& platform,
                     const std::string& version, const std::string& path);

  // --- launcher updates ---
  Result<nlohmann::json> UpdateInfo();
  Result<nlohmann::json> CheckForUpdate();
  Status RestartToUpdate();
  bool ReleaseKeyReady();
  Result<bool> ImportReleaseKey();
  Result<nlohmann::json> PickLauncherBuild();
  Status PublishLauncher(const std::string& path, const std::string& notes);

 private:
  void emit(std::string_view name, const nlohmann::json& value);
  // Follows the install tasks for the taskbar's progress (caller: emit).
  void followDownloads(const nlohmann::json& task);
  Result<RawJson> signedIn(Result<RawJson> user);

  StateFile state_;
  Jobs jobs_;
  OwnedThreads calls_;
  StoreClient store_;
  Account account_;
  zuvo::OfflineLibrary offline_;
  Games games_;
  LauncherUpdates updates_;
  std::optional<int> oldProcess_;
  std::mutex progressMu_;
  std::map<std::string, std::pair<int64_t, int64_t>> downloading_;  // id: done, total
  // Ends the window's short stay on top; replaced by each bringToFront, stopped silently
  // when the App goes away (the window may be gone by then).
  std::jthread stayOnTopTimer_;
  // The periodic update check; last, so it stops (and is joined) before anything it uses goes.
  std::jthread updateWatcher_;
};

}  // namespace zuvo
