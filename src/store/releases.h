#pragma once
// Launcher releases: the current release per platform, the manifest at /update/latest.json
// and the archives it names.

#include <nlohmann/json.hpp>

#include "store/store.h"

namespace zuvo::store {

// {"mac": release or null, "win": release or null}, each with version, size, uploaded_at
// and notes.
Result<nlohmann::json> launcherInfo(Store& store);
// Path on this server of a platform's release archive.
std::string releaseURL(const std::string& platform, const std::string& version);

}  // namespace zuvo::store
