// The Updater's build-time defaults and its replaceable hooks.

#include <cerrno>
#include <cstdio>

#include "core/api.h"
#include "base/files.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/updater.h"
#include "platform/platform.h"

namespace zuvo {

namespace fs = std::filesystem;

// Fields start from build settings and the running process. downloadClient points at the shared
// static client, and tests may replace any field.
Updater::Updater(fs::path dataDir)
    : dir(std::move(dataDir)),
      ownVersion(settings::version),
      platform(settings::platform),
      publicKey(settings::releasePublicKey),
      server(baseURL()),
      ownProcess(platform::processId()),
      downloadClient(&updateDownloadClient()) {
  target = []() -> Result<fs::path> {
    auto launcher = launcherPath();
    if (!launcher) return launcher;
    return updateTargetFrom(*launcher);
  };
  renameOnce = [](const fs::path& from, const fs::path& to) -> Status {
    // errno is read straight after the failing std::rename, so the message carries that call's
    // error together with both paths.
    if (std::rename(from.c_str(), to.c_str()) != 0)
      return fail("rename " + from.string() + " " + to.string() + ": " + systemError(errno));
    return {};
  };
}

}  // namespace zuvo
