// Zuvo.exe: the launcher on Windows. The same start as the Linux program, then the web-view
// window.

#include <filesystem>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "base/log.h"
#include "core/app.h"
#include "core/bindings.h"
#include "core/startup.h"
#include "shell/webview_window.h"

int wmain(int argc, wchar_t** argv) {
  using namespace zuvo;
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) {
    std::u8string text = std::filesystem::path(argv[i]).u8string();
    args.emplace_back(text.begin(), text.end());
  }

  auto dir = dataDir();
  if (!dir) fatal("find data folder: " + dir.error().message);

  if (auto command = runCLI(*dir, args); command.handled) return command.exitCode;

  if (startupUpdate(*dir, args)) return 0;

  if (!findAsset("index.html")) fatal("load frontend: index.html is not embedded");

  auto app = App::create(*dir);
  Registry registry = bindApp(*app);
  if (auto ran = runWebViewWindow(*app, registry, args); !ran) {
    app->shutdown();
    fatal("run: " + ran.error().message);
  }
  app->shutdown();
  return 0;
}
