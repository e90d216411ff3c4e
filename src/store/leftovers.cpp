#include "store/leftovers.h"

#include <set>
#include <string>

#include "store/files.h"
#include "store/log.h"

namespace zuvo::store {

namespace {

namespace fs = std::filesystem;

Result<std::set<std::string>> namedBy(Store& store, std::string_view sql) {
  auto rows = TRY(store.db->query(sql));
  std::set<std::string> names;
  for (const Row& row : rows) names.insert(row.text(0));
  return names;
}

// Removes every entry of the folder that no row names; anything that isn't a plain file
// (or, for the uploads folder, a folder) is left alone.
int removeUnnamed(const fs::path& folder, const std::set<std::string>& named, bool folders) {
  int removed = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    bool kind = folders ? entry.is_directory(error) : entry.is_regular_file(error);
    if (!kind || named.contains(entry.path().filename().string())) continue;
    logLine("removing leftover " + entry.path().string());
    removeQuietly(entry.path());
    removed++;
  }
  if (error) logLine("listing " + folder.string() + ": " + error.message());
  return removed;
}

}  // namespace

Result<int> removeLeftovers(Store& store) {
  int removed = 0;
  removed += removeUnnamed(store.buildsDir(), TRY(namedBy(store, "SELECT file FROM builds")), false);
  removed +=
      removeUnnamed(store.releasesDir(), TRY(namedBy(store, "SELECT file FROM releases")), false);
  removed += removeUnnamed(store.slipsDir(),
                           TRY(namedBy(store, "SELECT DISTINCT slip_file FROM orders")), false);
  removed += removeUnnamed(store.imagesDir(), TRY(namedBy(store, "SELECT id FROM images")), false);
  auto uploads = TRY(namedBy(store, "SELECT upload_id FROM uploads"));
  removed += removeUnnamed(store.uploadsDir(), uploads, true);
  // A live upload keeps its parts; only the temporary file of a part cut off by the kill goes.
  for (const std::string& uploadId : uploads) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(store.uploadsDir() / uploadId, error)) {
      if (entry.path().filename().string().find(".tmp-") == std::string::npos) continue;
      removeQuietly(entry.path());
      removed++;
    }
  }
  if (removed > 0) logLine("removed " + std::to_string(removed) + " leftover files");
  return removed;
}

}  // namespace zuvo::store
