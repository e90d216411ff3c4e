#pragma once
// The process's start-up sequence and the operations it calls.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace zuvo {

// The data folder "Zuvo" in the per-user configuration folder, created when missing.
Result<std::filesystem::path> dataDir();
// The running launcher as a user would name it: an application bundle's ".app" path when
// the executable lies inside one, else the executable itself.
Result<std::filesystem::path> launcherPath();
std::string launcherPathFrom(const std::string& executable);

struct CommandResult {
  bool handled = false;
  int exitCode = 0;
};
// The command line (publish); handled = false lets the window start.
CommandResult runCLI(const std::filesystem::path& dataDir, const std::vector<std::string>& args);
// True when an updated copy has been started and this process must end. args are the
// command-line arguments after the program's name.
bool startupUpdate(const std::filesystem::path& dataDir, const std::vector<std::string>& args);

}  // namespace zuvo
