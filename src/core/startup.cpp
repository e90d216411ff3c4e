// Start-up pieces of the App: the start hook, the second-start callback, raising the
// window and the launcher facts for the pages.

#include <chrono>
#include <condition_variable>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "base/rules.h"
#include "core/api.h"
#include "core/app.h"
#include "core/install.h"
#include "core/settings.h"
#include "core/startup.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace zuvo {

namespace fs = std::filesystem;

Result<fs::path> dataDir() {
  auto config = platform::configDir();
  if (!config) return config;
  fs::path dir = *config / "Zuvo";
  std::error_code ec;
  bool made = fs::create_directories(dir, ec);
  if (ec) return fail("mkdir " + dir.string() + ": " + ec.message());
  if (made) fs::permissions(dir, fs::perms(0755), ec);  // an existing folder keeps its mode
  return dir;
}

std::string launcherPathFrom(const std::string& executable) {
  constexpr std::string_view marker = ".app/Contents/MacOS/";
  auto found = executable.find(marker);
  if (found == std::string::npos) return executable;
  return executable.substr(0, found + 4);  // keep ".app"
}

Result<fs::path> launcherPath() {
  auto executable = platform::executablePath();
  if (!executable) return executable;
  return fs::path(launcherPathFrom(executable->string()));
}

namespace {
// Compiled once, when the process starts.
// Both from the one version rule (base/rules.h).
const std::string kVersionText =
    std::string(kVersionCharacterClass) + "{1," + std::to_string(kLongestVersion) + "}";
const std::regex kBuildTagPattern("ZUVOVER:(" + kVersionText + "):END");
const std::regex kVersionPattern("^" + kVersionText + "$");
}  // namespace

const std::regex& buildTagPattern() { return kBuildTagPattern; }

const std::regex& versionPattern() { return kVersionPattern; }

void App::startup(Shell& shell) {
  // The handle first: the pages may start an install while the recovery runs, and its
  // events must reach them. The recovery takes each game's busy key, so it never meets a
  // running install.
  ctx.store(&shell);
  recoverGames(*this);
  if (auto executable = platform::executablePath()) {
    if (auto registered = platform::registerURLScheme(*executable); !registered) {
      logLine("url scheme: " + registered.error().message);
    }
  }
  (void)writeFile(dir / "launcher.pid", std::to_string(platform::processId()), 0644);
  updateWatcher_ = std::jthread([this](std::stop_token stop) { watchUpdates(*this, stop); });
}

void App::onSecondInstance(const std::vector<std::string>&, const std::string&) {
  bringToFront();
}

void App::bringToFront() {
  Shell* shell = ctx.load();
  if (!shell) return;
  shell->unminimise();
  shell->show();
  std::lock_guard lock(stayOnTopMu_);
  stayOnTopTimer_ = {};  // an earlier timer stops without touching the window
  shell->setAlwaysOnTop(true);
  stayOnTopTimer_ = std::jthread([shell](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock waitLock(m);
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

void App::emit(const std::string& name, const nlohmann::json& value) {
  if (Shell* shell = ctx.load()) shell->emit(name, value);
}

}  // namespace zuvo
