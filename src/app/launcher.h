#pragma once
// The launcher's start, the same on every system: the data folder, the command line's own
// commands, a staged update, then the App and its window until the window closes. Each
// system's program gives its arguments (UTF-8, without the program's path) and its window.

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/bindings.h"

namespace zuvo {

class App;

// Runs this system's window until it closes (or hands `args` to the copy already running).
using WindowRun =
    std::function<Status(App& app, const Registry& registry, const std::vector<std::string>& args)>;

// The program's exit code; ends the process itself on a failure it cannot go on from.
int runLauncher(const std::vector<std::string>& args, const WindowRun& runWindow);

}  // namespace zuvo
