// The App: its collaborators, start-up and the window, and each bound method as one call.

#include "core/app.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "base/files.h"
#include "base/log.h"
#include "base/rules.h"
#include "base/text.h"
#include "core/publish/publish.h"
#include "core/publish/upload.h"
#include "core/settings.h"
#include "core/shell.h"
#include "core/store_client/pictures.h"

namespace zuvo {

namespace fs = std::filesystem;

std::unique_ptr<App> App::create(const fs::path& dataDir, platform::FolderOperations folders,
                                 const fs::path& localDir) {
  return std::make_unique<App>(dataDir, std::move(folders), localDir);
}

App::App(fs::path dataDir, platform::FolderOperations folders, fs::path local)
    : dir(std::move(dataDir)),
      localDir(local.empty() ? dir : std::move(local)),
      state_(dir / "launcher.json"),
      jobs_([this](std::string_view name, const nlohmann::json& value) { emit(name, value); }),
      store_(baseURL(), [this] { return state_.token(); }),
      account_(
          store_, state_,
          [this](const std::string& url) {
            if (Shell* shell = ctx.load()) shell->openBrowser(url);
          },
          [this] { bringToFront(); }),
      offline_(dir / "library.json"),
      games_(localDir, state_, store_, jobs_, std::move(folders)),
      updates_(jobs_) {}

void App::emit(std::string_view name, const nlohmann::json& value) {
  Shell* shell = ctx.load();
  if (!shell) return;
  shell->emit(name, value);
  if (name == "task" && value.value("kind", "") == "install") followDownloads(value);
}

void App::followDownloads(const nlohmann::json& task) {
  Shell* shell = ctx.load();
  std::optional<double> fraction;
  {
    std::lock_guard lock(progressMu_);
    std::string id = task.value("id", "");
    if (task.value("finished", false)) {
      downloading_.erase(id);
    } else {
      downloading_[id] = {task.value("done", int64_t{0}), task.value("total", int64_t{0})};
    }
    int64_t done = 0, total = 0;
    for (const auto& [game, counts] : downloading_) {
      if (counts.second <= 0) continue;  // waiting, or of unknown length
      done += std::min(counts.first, counts.second);
      total += counts.second;
    }
    if (!downloading_.empty()) fraction = total > 0 ? static_cast<double>(done) / total : 0.0;
  }
  if (shell) shell->showProgress(fraction);
}

Status App::NotifyInstalled(const std::string& id, const std::string& title) {
  if (!isGameId(id)) return fail(kBadGameId);
  if (!state_.game(id)) return fail("เกมนี้ยังไม่ได้ติดตั้งในเครื่องนี้");
  Shell* shell = ctx.load();
  if (!shell || shell->inFront()) return {};
  // The store's title, cut to what one line of a notification shows.
  std::string name = title.empty() ? id : title;
  if (name.size() > 240) {
    size_t cut = 240;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
      cut--;  // whole letters
    name = name.substr(0, cut) + "…";
  }
  Notice notice;
  notice.tag = id;
  notice.title = "ติดตั้ง " + name + " เสร็จแล้ว";
  notice.body = "กดเพื่อเปิด Zuvo แล้วเล่นได้เลย";
  notice.onClick = [this, id] {
    bringToFront();
    emit("show-game", nlohmann::json{{"id", id}});
  };
  shell->notify(notice);
  return {};
}

// --- start-up and window ---

void App::startup(Shell& shell) {
  // The handle first: the pages may start an install while the recovery runs, and its
  // events must reach them. The recovery takes each game's busy key, so it never meets a
  // running install.
  ctx.store(&shell);
  games_.recover();
  games_.resumePlay();
  games_.restoreDownloads();  // after recover, which keeps the downloads that can continue
  sweepPackingArchives(localDir / "tmp");                  // games' builds
  if (localDir != dir) sweepPackingArchives(dir / "tmp");  // the launcher's own releases
  if (auto executable = platform::executablePath()) {
    if (auto registered = platform::registerURLScheme(*executable); !registered) {
      logLine("url scheme: " + registered.error().message);
    }
  }
  std::string pid = std::to_string(platform::processId());
  (void)writeFile(dir / "launcher.pid", pid, 0644);
  // The id with this process's start time: an id reused by a later process is then not
  // taken for this launcher.
  if (auto started = platform::processStartTime(platform::processId())) {
    (void)writeFile(dir / "launcher.started", pid + " " + std::to_string(*started), 0644);
  }
  updateWatcher_ = std::jthread([this, oldProcess = oldProcess_](std::stop_token stop) {
    Updater updater(dir);
    // The window is up: the old program may end, and its leftovers go after it.
    if (oldProcess) updater.reportStarted(*oldProcess);
    updates_.watch(updater, stop);
  });
}

void App::stopWaiting() {
  jobs_.stopAll();  // first, so calls still running can't start jobs
  account_.cancelGoogleLogin();
  updates_.stop();
  calls_.requestStop();
}

void App::shutdown() {
  stopWaiting();
  jobs_.shutdown();
  calls_.stopAndJoin();
  games_.stopWatching();  // after the calls: none can start a game any more
  updateWatcher_ = {};    // asks it to stop and joins it
  std::lock_guard lock(mu);
  stayOnTopTimer_ = {};
}

void App::onSecondInstance(const std::vector<std::string>&, const std::string&) {
  bringToFront();
}

void App::bringToFront() {
  Shell* shell = ctx.load();
  if (!shell) return;
  shell->unminimise();
  shell->show();
  std::lock_guard lock(mu);
  stayOnTopTimer_ = {};  // an earlier timer stops without touching the window
  shell->setAlwaysOnTop(true);
  stayOnTopTimer_ = std::jthread([shell](std::stop_token stop) {
    std::mutex pauseMutex;
    std::condition_variable_any wake;
    std::unique_lock waitLock(pauseMutex);
    if (!wake.wait_for(waitLock, stop, std::chrono::milliseconds(500), [] { return false; }) &&
        !stop.stop_requested()) {
      shell->setAlwaysOnTop(false);
    }
  });
}

std::map<std::string, std::string> App::Info() {
  return {{"version", settings::version},
          {"platform", settings::platform},
          {"server", baseURL()},
          {"build", settings::buildTag}};
}

// --- store API, account and sign-in ---

Result<RawJson> App::Request(const std::string& method, const std::string& path,
                             const nlohmann::json& body) {
  // The kept game list doubles as the copy that the store is asked to confirm: an unchanged
  // list costs the store a 304 and comes back from library.json.
  if (method == "GET" && path == "/api/games" && body.is_null() && !state_.token().empty()) {
    auto kept = offline_.kept("games");
    TRY_ASSIGN(TaggedAnswer answer, account_.getUnlessKept(path, kept));
    if (!kept || kept->etag.empty() || answer.etag != kept->etag) {
      offline_.remember("games", answer.text, answer.etag);
    }
    return RawJson{std::move(answer.text)};
  }
  auto answer = account_.request(method, path, body);
  // What the library shows without the store; the game list (with the person's licences)
  // only while someone is signed in.
  if (answer && method == "GET") {
    if (path == "/api/config") offline_.remember("config", answer->text);
    if (path == "/api/games" && !state_.token().empty()) offline_.remember("games", answer->text);
  }
  return answer;
}
Result<RawJson> App::Me() {
  auto user = account_.me();
  if (user && user->text == "null")
    offline_.forget();
  else if (user)
    offline_.remember("user", user->text);
  return user;
}
RawJson App::OfflineLibrary() {
  if (state_.token().empty()) return RawJson{"null"};
  return offline_.read(games_.installed());
}
// A new sign-in starts a new kept library: nothing of the person before stays.
Result<RawJson> App::signedIn(Result<RawJson> user) {
  if (user) {
    offline_.forget();
    offline_.remember("user", user->text);
  }
  return user;
}
Result<RawJson> App::Login(const std::string& email, const std::string& password) {
  return signedIn(account_.login(email, password));
}
Result<RawJson> App::Register(const std::string& email, const std::string& name,
                              const std::string& password) {
  return signedIn(account_.registerAccount(email, name, password));
}
void App::Logout() {
  account_.logout();
  offline_.forget();
}
Result<RawJson> App::GoogleLogin() {
  return signedIn(account_.googleLogin());
}
void App::CancelGoogleLogin() {
  account_.cancelGoogleLogin();
}
void App::OpenURL(const std::string& url) {
  openWebPage(ctx.load(), url);
}

// --- pictures ---

Result<std::string> App::PickImage() {
  return pickImage(ctx.load());
}
Result<std::string> App::SlipImage(int64_t orderId) {
  return slipImage(store_, orderId);
}

// --- games on this computer ---

Status App::Install(const std::string& id) {
  return games_.install(id);
}
Status App::PauseInstall(const std::string& id) {
  return games_.pause(id);
}
nlohmann::json App::PausedInstalls() {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [id, progress] : games_.paused())
    out[id] = {{"done", progress.first}, {"total", progress.second}};
  return out;
}
nlohmann::json App::Downloads() {
  return games_.downloads();
}
Status App::MoveDownloadToTop(const std::string& id) {
  return games_.moveDownloadToTop(id);
}
Status App::CancelDownload(const std::string& id) {
  return games_.cancelDownload(id);
}
Status App::SetDownloadSettings(int64_t parallel, int64_t speedLimit) {
  return games_.setDownloadSettings(parallel, speedLimit);
}
std::map<std::string, InstalledGame> App::Installed() {
  return games_.installed();
}
int64_t App::InstalledSize(const std::string& id) {
  return games_.installedSize(id);
}
Status App::Uninstall(const std::string& id) {
  return games_.uninstall(id);
}
Status App::VerifyGame(const std::string& id) {
  return games_.verify(id);
}
Status App::Play(const std::string& id) {
  return games_.play(id);
}
nlohmann::json App::GamesFolder() {
  return games_.gamesFolder();
}
Result<nlohmann::json> App::SetGamesFolder(const std::string& path) {
  TRY_STATUS(games_.setGamesFolder(path));
  return games_.gamesFolder();
}
Status App::MoveGame(const std::string& id, const std::string& folder) {
  return games_.move(id, folder);
}
Status App::OpenGameFolder(const std::string& id) {
  TRY_ASSIGN(fs::path folder, games_.installedFolder(id));
  Shell* shell = ctx.load();
  if (!shell || !shell->openFolder(folder))
    return fail("เปิดโฟลเดอร์เกมไม่ได้ ลองเปิดเองที่ " + utf8FromPath(folder));
  return {};
}
Result<nlohmann::json> App::OwnFiles(const std::string& id) {
  TRY_ASSIGN(auto own, games_.ownFiles(id));
  constexpr size_t kNamesShown = 5;
  nlohmann::json names = nlohmann::json::array();
  for (size_t i = 0; i < own.paths.size() && i < kNamesShown; i++) names.push_back(own.paths[i]);
  return nlohmann::json{
      {"count", own.paths.size()}, {"bytes", own.bytes}, {"names", std::move(names)}};
}
Status App::UninstallKeepingOwnFiles(const std::string& id) {
  return games_.uninstallKeepingOwnFiles(id);
}
nlohmann::json App::PlayTimes() {
  nlohmann::json out = nlohmann::json::object();
  int64_t now = nowMillis();
  for (const auto& [id, record] : games_.played()) {
    int64_t sitting = record.running ? std::max<int64_t>(0, now - record.running->since) : 0;
    out[id] = {{"last_played", record.running ? now : record.lastPlayed},
               {"played_ms", record.playedMs + sitting},
               {"running", record.running.has_value()}};
  }
  return out;
}

// --- publishing builds ---

Result<nlohmann::json> App::PickBuild() {
  return pickBuild(ctx.load());
}
Status App::UploadBuild(const std::string& gameID, const std::string& platform,
                        const std::string& version, const std::string& path) {
  return uploadBuild(store_, jobs_, gameID, platform, version, path, localDir / "tmp");
}

// --- launcher updates ---

Result<nlohmann::json> App::UpdateInfo() {
  return updates_.offer();
}
Result<nlohmann::json> App::CheckForUpdate() {
  return updates_.check(Updater(dir));
}
Status App::RestartToUpdate() {
  return updates_.restart(Updater(dir), ctx.load());
}
bool App::ReleaseKeyReady() {
  return releaseKeyReady(dir);
}
Result<bool> App::ImportReleaseKey() {
  return importReleaseKey(ctx.load(), dir);
}
Result<nlohmann::json> App::PickLauncherBuild() {
  return pickLauncherBuild(ctx.load());
}
Status App::PublishLauncher(const std::string& path, const std::string& notes) {
  return publishLauncher(store_, jobs_, dir, path, notes);
}

}  // namespace zuvo
