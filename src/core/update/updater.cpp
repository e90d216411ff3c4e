// The Updater's build-time defaults and its replaceable hooks.

#include "core/update/updater.h"
#include "base/files.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/store_client/api.h"
#include "platform/platform.h"
#include "platform/system/files.h"

namespace zuvo {

namespace fs = std::filesystem;

// Fields start from build settings and the running process, and tests may overwrite any of them
// afterwards. downloadClient points at the shared static client.
Updater::Updater(fs::path dataDir)
    : dir(std::move(dataDir)),
      ownVersion(settings::version),
      platform(settings::platform),
      publicKey(settings::releasePublicKey),
      server(baseURL()),
      ownProcess(platform::processId()),
      downloadClient(&updateDownloadClient()) {
  // The default target comes from the launcher's own path through updateTargetFrom. A failure to
  // find that path is passed on as it is.
  target = []() -> Result<fs::path> {
    auto launcher = launcherPath();
    if (!launcher) return launcher;
    return updateTargetFrom(*launcher);
  };
  // A single attempt through the platform layer, with no retry of its own.
  renameOnce = [](const fs::path& from, const fs::path& to) -> Status {
    return platform::renameFile(from, to);
  };
}

}  // namespace zuvo
