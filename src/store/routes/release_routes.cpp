// Launcher releases for the launcher's updater: the manifest at /update/latest.json and the
// archives it names.

#include "base/text.h"
#include "release/manifest.h"
#include "release/version.h"
#include "store/routes/download.h"
#include "store/routes/exchange.h"
#include "store/routes/routes.h"
#include "store/shop/releases.h"

namespace zuvo::store {

using data::Release;

ReleaseHandlers releaseHandlers() {
  Handler manifest = [](Exchange& exchange) -> Result<json> {
    TRY_ASSIGN(auto releases, exchange.store.data->releases.all());
    // With no release rows there is no newest version to name, so the manifest answers 404 rather
    // than an empty document.
    if (releases.empty()) return notFound("ยังไม่มีเวอร์ชันให้อัปเดต");
    // The manifest's own version is the newest release, in the launcher's own version
    // order; every file carries its own version and notes.
    const Release* newest = &releases.front();
    // The newest row is chosen by release::Newer, not by row order; starting from the front row
    // means a single release needs no comparison.
    for (const Release& row : releases) {
      if (release::Newer(row.version, newest->version)) newest = &row;
    }
    release::Manifest manifest;
    manifest.version = newest->version;
    manifest.notes = newest->notes;
    // Each row fills its platform's slot: "mac" rows go to mac, every other platform to win, and a
    // later row of the same platform replaces an earlier one.
    for (const Release& row : releases) {
      release::File file{row.version, row.notes,  releaseURL(row.platform, row.version),
                         row.size,    row.sha256, row.signature};
      (row.platform == "mac" ? manifest.mac : manifest.win) = std::move(file);
    }
    exchange.response.setHeader("Cache-Control", "no-cache");
    exchange.response.setContent(nlohmann::ordered_json(manifest).dump(),
                                 "application/json; charset=utf-8");
    return answered();
  };
  Handler file = [](Exchange& exchange) -> Result<json> {
    // Captures 1 and 3 are the platform in the folder and in the file name, and they must agree,
    // so /update/win/1.2.0/Zuvo-mac.zip answers 404.
    std::string platform = exchange.capture(1);
    if (exchange.capture(3) != platform) return notFound("ไม่พบไฟล์นี้");
    TRY_ASSIGN(auto release, exchange.store.data->releases.find(platform, exchange.capture(2)));
    if (!release) return notFound("ไม่พบไฟล์นี้");
    // The stored digest is handed to streamFile lowercased, while the X-Sha256 header carries it
    // exactly as stored.
    TRY_STATUS(streamFile(exchange, exchange.store.releasesDir() / release->file,
                          "Zuvo-" + platform + ".zip", "application/zip",
                          asciiLower(release->sha256)));
    exchange.response.setHeader("X-Sha256", release->sha256);
    return answered();
  };
  return {manifest, file};
}

}  // namespace zuvo::store
