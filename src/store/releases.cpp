/*
 * Reads launcher release rows from the releases table and serves them in three ways. launcherInfo
 * builds a per-platform summary, the latest.json route builds an update manifest whose top-level
 * version is the newest row, and the archive route streams the stored file for one platform and
 * version. Every download path comes from releaseURL, so the manifest names URLs of the shape the
 * archive route matches.
 */
#include "store/releases.h"

#include <vector>

#include "release/manifest.h"
#include "release/version.h"
#include "store/download.h"
#include "store/exchange.h"
#include "store/routes.h"

namespace zuvo::store {

namespace {

struct Release {
  std::string platform, version, notes, sha256, sig, file;
  int64_t size = 0;
  int64_t uploadedAt = 0;
};

Result<std::vector<Release>> loadReleases(Store& store) {
  TRY_ASSIGN(auto rows, store.db->query(
      "SELECT platform, version, notes, size, sha256, sig, file, uploaded_at FROM releases "
      "ORDER BY platform"));
  std::vector<Release> releases;
  for (const Row& row : rows) {
    // The brace list follows Release's field order, so size (column 3) and uploaded_at (column 7)
    // are read out of SELECT order.
    releases.push_back({row.text(0), row.text(1), row.text(2), row.text(4), row.text(5),
                        row.text(6), row.integer(3), row.integer(7)});
  }
  return releases;
}

}  // namespace

std::string releaseURL(const std::string& platform, const std::string& version) {
  return "/update/" + platform + "/" + version + "/Zuvo-" + platform + ".zip";
}

Result<nlohmann::json> launcherInfo(Store& store) {
  // Both keys exist up front so a platform without a release still shows as null.
  nlohmann::json info = {{"mac", nullptr}, {"win", nullptr}};
  TRY_ASSIGN(auto releases, loadReleases(store));
  for (const Release& release : releases) {
    info[release.platform] = {{"version", release.version},
                              {"size", release.size},
                              {"uploaded_at", release.uploadedAt},
                              {"notes", release.notes},
                              {"url", releaseURL(release.platform, release.version)}};
  }
  return info;
}

void addReleaseRoutes(Router& server, Store& store) {
  addRoute(server, store, Method::get, "/update/latest.json", [](Exchange& exchange) -> Result<json> {
    TRY_ASSIGN(auto releases, loadReleases(exchange.store));
    if (releases.empty()) return notFound("ยังไม่มีเวอร์ชันให้อัปเดต");
    // The manifest's own version is the newest release, in the launcher's own version
    // order; every file carries its own version and notes.
    const Release* newest = &releases.front();
    // Keeps the first row unless a later one is Newer, so ties keep the earlier row by platform
    // order.
    for (const Release& row : releases) {
      if (release::Newer(row.version, newest->version)) newest = &row;
    }
    release::Manifest manifest;
    manifest.version = newest->version;
    manifest.notes = newest->notes;
    for (const Release& row : releases) {
      release::File file{row.version, row.notes, releaseURL(row.platform, row.version), row.size,
                         row.sha256, row.sig};
      (row.platform == "mac" ? manifest.mac : manifest.win) = std::move(file);
    }
    exchange.response.set_header("Cache-Control", "no-cache");
    exchange.response.set_content(nlohmann::ordered_json(manifest).dump(),
                                  "application/json; charset=utf-8");
    return answered();
  });

  addRoute(server, store, Method::get,
           R"(/update/(win|mac)/([0-9A-Za-z.+-]{1,32})/Zuvo-(win|mac)\.zip)",
           [](Exchange& exchange) -> Result<json> {
             std::string platform = exchange.capture(1);
             // Both captures must name one platform, so /update/win/1.0/Zuvo-mac.zip is a 404.
             if (exchange.capture(3) != platform) return notFound("ไม่พบไฟล์นี้");
             TRY_ASSIGN(auto row, exchange.store.db->queryOne(
                 "SELECT file, sha256 FROM releases WHERE platform = ? AND version = ?",
                 {platform, exchange.capture(2)}));
             if (!row) return notFound("ไม่พบไฟล์นี้");
             // The file path comes from the stored row, not the URL; the version text only selects
             // the row.
             TRY_STATUS(streamFile(exchange, exchange.store.releasesDir() / row->text(0),
                                 "Zuvo-" + platform + ".zip"));
             exchange.response.set_header("X-Sha256", row->text(1));
             return answered();
           });
}

}  // namespace zuvo::store
