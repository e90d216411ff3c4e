// zuvo: the desktop launcher.

#include <string>
#include <vector>

#include "app/launcher.h"
#include "app/window_watcher.h"
#include "shell/gtk/window.h"

// Passes the arguments after the program's path, with a window run that adds whichever watcher
// this program links: none when shipped, the test report in desktop tests.
int main(int argc, char** argv) {
  using namespace zuvo;
  return runLauncher(std::vector<std::string>(argv + 1, argv + argc),
                     [](App& app, const Registry& registry, const std::vector<std::string>& args) {
                       return runWindow(app, registry, args, makeWindowWatcher());
                     });
}
