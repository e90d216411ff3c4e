#include "app/launcher.h"

#include "assets/assets.h"
#include "base/log.h"
#include "core/app.h"
#include "core/local_data.h"
#include "core/startup.h"
#include "core/update/updater.h"
#include "platform/platform.h"

namespace zuvo {

namespace fs = std::filesystem;

int runLauncher(const std::vector<std::string>& args, const WindowRun& runWindow) {
  auto dir = dataDir();
  if (!dir) fatal("find data folder: " + dir.error().message);

  if (auto command = runCLI(*dir, args); command.handled) return command.exitCode;

  if (auto logged = logToFile(*dir / "launcher.log"); !logged) {
    logLine("log file: " + logged.error().message);
  }

  if (startupUpdate(*dir, args)) return 0;

  if (!findAsset("index.html")) fatal("load frontend: index.html is not embedded");

  fs::path localDir = *dir;
  if (auto localRoot = platform::localDataDir()) {
    localDir = localDataFolder(*dir, *localRoot);
  } else {
    logLine("local data folder: " + localRoot.error().message);
  }
  auto app = App::create(*dir, {}, localDir);
  if (auto oldProcess = startedByUpdate(args)) app->startedByUpdate(*oldProcess);
  Registry registry = bindApp(*app);
  Status ran = runWindow(*app, registry, args);
  // Every thread that uses the App (calls, jobs, the update watcher) is stopped and joined
  // before the App and the registry go, whether the window ran or not.
  app->shutdown();
  if (!ran) fatal("run: " + ran.error().message);
  return 0;
}

}  // namespace zuvo
