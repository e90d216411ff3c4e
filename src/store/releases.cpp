#include "store/releases.h"

#include <algorithm>
#include <vector>

#include "store/download.h"
#include "store/exchange.h"
#include "store/routes.h"

namespace zuvo::store {

namespace {

// Numeric parts compared one by one, missing parts and unreadable ones counting as 0.
bool versionNewer(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& text) {
    std::vector<long long> out;
    size_t start = 0;
    while (true) {
      size_t dot = text.find('.', start);
      std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      long long value = 0;
      bool digits = !part.empty();
      for (char c : part) digits = digits && c >= '0' && c <= '9';
      if (digits && part.size() < 18) value = std::stoll(part);
      out.push_back(value);
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    return out;
  };
  auto x = parts(a);
  auto y = parts(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); i++) {
    long long p = i < x.size() ? x[i] : 0;
    long long q = i < y.size() ? y[i] : 0;
    if (p != q) return p > q;
  }
  return false;
}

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
    // The manifest's own version is the newest release; every file carries its own.
    const Release* newest = &releases.front();
    for (const Release& release : releases) {
      if (versionNewer(release.version, newest->version)) newest = &release;
    }
    nlohmann::ordered_json manifest;
    manifest["version"] = newest->version;
    if (!newest->notes.empty()) manifest["notes"] = newest->notes;
    for (const Release& release : releases) {
      nlohmann::ordered_json file;
      file["version"] = release.version;
      if (!release.notes.empty()) file["notes"] = release.notes;
      file["url"] = releaseURL(release.platform, release.version);
      file["size"] = release.size;
      file["sha256"] = release.sha256;
      file["sig"] = release.sig;
      manifest[release.platform] = file;
    }
    exchange.response.set_header("Cache-Control", "no-cache");
    exchange.response.set_content(manifest.dump(), "application/json; charset=utf-8");
    return answered();
  });

  addRoute(server, store, Method::get,
           R"(/update/(win|mac)/([0-9A-Za-z.+-]{1,32})/Zuvo-(win|mac)\.zip)",
           [](Exchange& exchange) -> Result<json> {
             std::string platform = exchange.capture(1);
             if (exchange.capture(3) != platform) return notFound("ไม่พบไฟล์นี้");
             TRY_ASSIGN(auto row, exchange.store.db->queryOne(
                 "SELECT file, sha256 FROM releases WHERE platform = ? AND version = ?",
                 {platform, exchange.capture(2)}));
             if (!row) return notFound("ไม่พบไฟล์นี้");
             TRY_STATUS(streamFile(exchange, exchange.store.releasesDir() / row->text(0),
                                 "Zuvo-" + platform + ".zip"));
             exchange.response.set_header("X-Sha256", row->text(1));
             return answered();
           });
}

}  // namespace zuvo::store
