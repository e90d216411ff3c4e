// zuvo: the desktop launcher.

#include <cstdio>
#include <string>
#include <vector>

#include "app/window_watcher.h"
#include "assets/assets.h"
#include "base/log.h"
#include "core/app.h"
#include "core/bindings.h"
#include "core/startup.h"
#include "shell/gtk_window.h"

int main(int argc, char** argv) {
  using namespace zuvo;
  std::vector<std::string> args(argv + 1, argv + argc);

  auto dir = dataDir();
  if (!dir) fatal("find data folder: " + dir.error().message);

  if (auto command = runCLI(*dir, args); command.handled) return command.exitCode;

  if (startupUpdate(*dir, args)) return 0;

  if (!findAsset("index.html")) fatal("load frontend: index.html is not embedded");

  auto app = App::create(*dir);
  Registry registry = bindApp(*app);
  if (auto ran = runWindow(*app, registry, args, makeWindowWatcher()); !ran) {
    fatal("run: " + ran.error().message);
  }
  // Every thread that uses the App (calls, jobs, the update watcher) is stopped and joined
  // before the App and the registry go.
  app->shutdown();
  return 0;
}
