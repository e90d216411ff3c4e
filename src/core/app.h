#pragma once
// The one native object of a launcher process. Its capitalised methods are the pages'
// interface (bound by bindings.cpp); everything else is internal.
//
// Threads: the bound methods run concurrently on the shell's worker threads and on the
// launcher's own background tasks. `mu` guards state, busy, cancelLogin and update; it is
// never taken twice and is held only for short work (a save writes the file under it).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"

namespace zuvo {

class Shell;

// JSON text passed through unchanged; crosses the bridge as the value it encodes.
struct RawJson {
  std::string text;
};

struct InstalledGame {
  std::string version;
  std::string entry;  // executable path relative to the game folder, "/" between parts
  int64_t installedAt = 0;  // ms since 1970-01-01 UTC
};

struct LauncherState {
  std::string token;  // plain in memory, protected on disk; empty = signed out
  std::map<std::string, InstalledGame> installed;
};

void to_json(nlohmann::json& j, const InstalledGame& game);

class App {
 public:
  // Makes the App and loads "launcher.json" from the data folder.
  static std::unique_ptr<App> create(const std::filesystem::path& dataDir);

  // --- fields (see the threading note above) ---
  std::atomic<Shell*> ctx{nullptr};  // absent until startup; never set for the command line
  const std::filesystem::path dir;
  std::mutex mu;
  LauncherState state;
  std::map<std::string, bool> busy;
  std::function<void()> cancelLogin;
  std::optional<nlohmann::json> update;  // the waiting launcher update, when there is one
  std::function<void(const std::string&)> openBrowser;
  // Moves and removals of game folders (games.cpp); empty means the file system's own. Tests
  // set them to stand for a running game, whose folder Windows won't let go of.
  std::function<Status(const std::filesystem::path&, const std::filesystem::path&)> moveFolder;
  std::function<Status(const std::filesystem::path&)> removeFolder;

  explicit App(std::filesystem::path dataDir);

  // --- state file ---
  void save();  // caller holds mu
  std::string token();
  void setToken(const std::string& token);
  std::filesystem::path statePath() const { return dir / "launcher.json"; }
  std::filesystem::path gamesDir() const { return dir / "games"; }

  // --- start-up and window ---
  void startup(Shell& shell);
  void onSecondInstance(const std::vector<std::string>& args, const std::string& workingDir);
  void bringToFront();
  std::map<std::string, std::string> Info();

  // --- store API ---
  Result<RawJson> Request(const std::string& method, const std::string& path,
                          const nlohmann::json& body);

  // --- account and sign-in ---
  Result<RawJson> Me();
  Result<RawJson> Login(const std::string& email, const std::string& password);
  Result<RawJson> Register(const std::string& email, const std::string& name,
                           const std::string& password);
  void Logout();
  Result<RawJson> GoogleLogin();
  void CancelGoogleLogin();
  void OpenURL(const std::string& url);
  void defaultOpenBrowser(const std::string& url);

  // --- pictures ---
  Result<std::string> PickImage();
  Result<std::string> SlipImage(int64_t orderId);

  // --- games on this computer ---
  Status Install(const std::string& id);
  std::map<std::string, InstalledGame> Installed();
  int64_t InstalledSize(const std::string& id);
  Status Uninstall(const std::string& id);
  Status Play(const std::string& id);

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

  // --- jobs (busy keys) ---
  bool begin(const std::string& key);
  void end(const std::string& key);
  void emit(const std::string& name, const nlohmann::json& value);

 private:
  // Ends the window's short stay on top; replaced by each bringToFront, stopped silently
  // when the App goes away (the window may be gone by then).
  std::mutex stayOnTopMu_;
  std::jthread stayOnTopTimer_;
  // The periodic update check; last, so it stops (and is joined) before anything it uses goes.
  std::jthread updateWatcher_;

  Result<RawJson> signIn(const std::string& path, const nlohmann::json& body);
};

}  // namespace zuvo
