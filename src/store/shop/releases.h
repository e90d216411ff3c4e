#pragma once
// Launcher releases: the current release per platform and where its archive is served (the
// manifest and the archives themselves are routes/release_routes.cpp).

#include <nlohmann/json.hpp>

#include "store/store.h"

namespace zuvo::store {

// {"mac": release or null, "win": release or null}, each with version, size, uploaded_at
// and notes.
Result<nlohmann::json> launcherInfo(Store& store);
// Path on this server of a platform's release archive.
std::string releaseURL(const std::string& platform, const std::string& version);

}  // namespace zuvo::store
