// Start-up pieces: the data folder, the launcher's own path, and the version patterns.

#include "core/startup.h"

#include "base/files.h"
#include "platform/platform.h"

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
  return pathFromUtf8(launcherPathFrom(utf8FromPath(*executable)));
}

}  // namespace zuvo
