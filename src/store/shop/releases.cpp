/*
 * Builds launcher release URLs and the per-platform release summary from store.data->releases.
 */
#include "store/shop/releases.h"

#include <vector>

#include "base/text.h"

namespace zuvo::store {

using data::Release;

std::string releaseURL(const std::string& platform, const std::string& version) {
  // For "mac" and "1.2.0" this gives /update/mac/1.2.0/Zuvo-mac.zip.
  return "/update/" + platform + "/" + version + "/Zuvo-" + platform + ".zip";
}

Result<nlohmann::json> launcherInfo(Store& store) {
  nlohmann::json info = {{"mac", nullptr}, {"win", nullptr}};
  TRY_ASSIGN(auto releases, store.data->releases.all());
  // A later release of the same platform in the list overwrites an earlier one.
  for (const Release& release : releases) {
    info[release.platform] = {{"version", release.version},
                              {"size", release.size},
                              {"uploaded_at", release.uploadedAt},
                              {"notes", release.notes},
                              {"url", releaseURL(release.platform, release.version)}};
  }
  return info;
}

}  // namespace zuvo::store
