#pragma once
// Publishing a launcher release from this computer: the signing key's import and check,
// picking a finished launcher build, and sending it to the store as a signed upload.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"
#include "core/jobs.h"
#include "core/store_client/api.h"

namespace zuvo {

class Shell;

// True when the data folder holds the store's release key.
bool releaseKeyReady(const std::filesystem::path& dataDir);
// Asks for a key file through the shell's dialog and keeps it; false when cancelled.
Result<bool> importReleaseKey(Shell* shell, const std::filesystem::path& dataDir);
// Asks for a finished launcher build; its path, name, platform and version, or null.
Result<nlohmann::json> pickLauncherBuild(Shell* shell);
// Checks and signs the build, then uploads it as a job under the key "upload:_launcher".
Status publishLauncher(const StoreClient& store, Jobs& jobs, const std::filesystem::path& dataDir,
                       const std::string& path, const std::string& notes);

}  // namespace zuvo
