/*
 * Maps the releases table to Release values and back, with each method working through the shared
 * Database. Both reads use one column list and one row converter, so a column added to the SELECT
 * must be read at the matching index in releaseFrom. replace reads the old file name before the
 * upsert overwrites it, which is how it can report the file it replaced.
 */
#include "store/data/releases.h"

namespace zuvo::store::data {

namespace {

constexpr std::string_view releaseColumns =
    "SELECT platform, version, notes, size, sha256, sig, entry, file, uploaded_at FROM releases ";

// Release declares its strings first, so the two integer columns are read last: size at index 3
// and uploaded_at at index 8. The sig column at index 5 fills signature.
Release releaseFrom(const Row& row) {
  return {row.text(0), row.text(1), row.text(2),    row.text(4),   row.text(5),
          row.text(6), row.text(7), row.integer(3), row.integer(8)};
}

}  // namespace

Result<std::vector<Release>> ReleaseRepository::all() {
  TRY_ASSIGN(auto rows, database_.query(std::string(releaseColumns) + "ORDER BY platform"));
  std::vector<Release> releases;
  for (const Row& row : rows) releases.push_back(releaseFrom(row));
  return releases;
}

Result<std::optional<Release>> ReleaseRepository::find(const std::string& platform,
                                                       const std::string& version) {
  TRY_ASSIGN(auto row,
             database_.queryOne(std::string(releaseColumns) + "WHERE platform = ? AND version = ?",
                                {platform, version}));
  if (!row) return std::optional<Release>();
  return std::optional<Release>(releaseFrom(*row));
}

Result<std::optional<std::string>> ReleaseRepository::replace(const Release& release) {
  // Two uploads finishing at once each learn the file they replaced, none is lost track of.
  TRY_STATUS(database_.lockKey("release\n" + release.platform));
  TRY_ASSIGN(auto old, database_.queryOne("SELECT file FROM releases WHERE platform = ?",
                                          {release.platform}));
  TRY_STATUS(database_.run(
      "INSERT INTO releases (platform, version, notes, size, sha256, sig, entry, file, "
      "uploaded_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(platform) DO UPDATE SET version = excluded.version, notes = excluded.notes, "
      "size = excluded.size, sha256 = excluded.sha256, sig = excluded.sig, "
      "entry = excluded.entry, file = excluded.file, uploaded_at = excluded.uploaded_at",
      {release.platform, release.version, release.notes, release.size, release.sha256,
       release.signature, release.entry, release.file, release.uploadedAt}));
  // With no earlier row for the platform nothing was replaced, so the caller has no old file to
  // deal with.
  if (!old) return std::optional<std::string>();
  return std::optional<std::string>(old->text(0));
}

}  // namespace zuvo::store::data
