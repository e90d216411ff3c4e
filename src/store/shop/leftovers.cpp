#include "store/shop/leftovers.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "base/log.h"
#include "store/shop/build_index.h"
#include "store/shop/chunks.h"
#include "store/shop/files.h"

namespace zuvo::store {

namespace {

namespace fs = std::filesystem;

std::set<std::string> namesOf(const std::vector<std::string>& names) {
  return {names.begin(), names.end()};
}

// Whether the entry was last changed before `before` (none: any entry is).
bool olderThan(const fs::directory_entry& entry, std::optional<fs::file_time_type> before) {
  if (!before) return true;
  std::error_code error;
  auto changed = entry.last_write_time(error);
  return !error && changed < *before;
}

// Removes every entry of the folder that no row names; anything that isn't a plain file
// (or, for the uploads folder, a folder) is left alone, and so is anything newer than
// `before`.
int removeUnnamed(const fs::path& folder, const std::set<std::string>& named, bool folders,
                  std::optional<fs::file_time_type> before) {
  int removed = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    bool kind = folders ? entry.is_directory(error) : entry.is_regular_file(error);
    if (!kind || named.contains(entry.path().filename().string()) || !olderThan(entry, before))
      continue;
    logLine("removing leftover " + entry.path().string());
    removeQuietly(entry.path());
    removed++;
  }
  if (error) logLine("listing " + folder.string() + ": " + error.message());
  return removed;
}

// Indexes of builds that are gone, then every chunk that no remaining index names. An index
// that can't be read names chunks we can't know, so then no chunk goes this time.
int removeUnneededChunks(Store& store, const std::vector<std::string>& builds,
                         std::optional<fs::file_time_type> before) {
  std::set<std::string> indexes;
  for (const std::string& file : builds) indexes.insert(file + ".json");
  int removed = removeUnnamed(store.indexesDir(), indexes, false, before);
  std::set<std::string> named;
  for (const std::string& index : indexes) {
    fs::path path = store.indexesDir() / index;
    std::error_code error;
    if (!fs::exists(path, error)) continue;  // not indexed yet
    if (auto read = addChunksNamed(path, named); !read) {
      logLine("index " + index + ": " + read.error().message + "; no chunk removed");
      return removed;
    }
  }
  return removed + removeUnnamedChunks(store, named, before);
}

}  // namespace

Result<int> removeLeftovers(Store& store) {
  int removed = 0;
  // A data folder shared with other store processes (their database is a server) may hold
  // files they are writing now, whose rows come after the file: only what is an hour old is
  // left over. A store alone on its folder has nothing in flight at start.
  std::optional<fs::file_time_type> before;
  if (!store.options.database.empty())
    before = fs::file_time_type::clock::now() - std::chrono::hours(1);
  TRY_ASSIGN(auto builds, store.data->catalogue.buildFiles());
  removed += removeUnnamed(store.buildsDir(), namesOf(builds), false, before);
  removed += removeUnneededChunks(store, builds, before);
  TRY_ASSIGN(auto releases, store.data->releases.all());
  std::set<std::string> releaseFiles;
  for (const data::Release& release : releases) releaseFiles.insert(release.file);
  removed += removeUnnamed(store.releasesDir(), releaseFiles, false, before);
  TRY_ASSIGN(auto slips, store.data->orders.slipFiles());
  removed += removeUnnamed(store.slipsDir(), namesOf(slips), false, before);
  TRY_ASSIGN(auto images, store.data->catalogue.pictureIds());
  removed += removeUnnamed(store.imagesDir(), namesOf(images), false, before);
  TRY_ASSIGN(auto uploadIds, store.data->uploads.ids());
  std::set<std::string> uploads = namesOf(uploadIds);
  removed += removeUnnamed(store.uploadsDir(), uploads, true, before);
  // A live upload keeps its parts; only the temporary file of a part cut off by the kill goes.
  for (const std::string& uploadId : uploads) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(store.uploadsDir() / uploadId, error)) {
      if (entry.path().filename().string().find(".tmp-") == std::string::npos ||
          !olderThan(entry, before)) {
        continue;
      }
      removeQuietly(entry.path());
      removed++;
    }
  }
  if (removed > 0) logLine("removed " + std::to_string(removed) + " leftover files");
  return removed;
}

}  // namespace zuvo::store
