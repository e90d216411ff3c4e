/*
 * Keeps multipart uploads in progress and the parts received for each. Every method runs plain SQL
 * through the shared Database handle and turns the rows into Upload or UploadPart values. putPart
 * is the only method that opens its own transaction. exists locks the upload's row so that a
 * concurrent finish or remove of the same upload waits. remove and the other methods run inside
 * whatever transaction the caller holds.
 */
#include "store/data/uploads.h"

#include "store/data/transaction.h"

namespace zuvo::store::data {

namespace {

// Reads column 0 of each row as text, keeping the rows' order.
std::vector<std::string> firstColumn(const std::vector<Row>& rows) {
  std::vector<std::string> values;
  for (const Row& row : rows) values.push_back(row.text(0));
  return values;
}

}  // namespace

// The column order matches the Upload fields after uploadId. signed is read as an integer, so any
// non-zero value counts as true.
Result<std::optional<Upload>> UploadRepository::find(const std::string& uploadId) {
  TRY_ASSIGN(
      auto row,
      database_.queryOne(
          "SELECT key, game_id, platform, version, entry, signed FROM uploads WHERE upload_id = ?",
          {uploadId}));
  // An unknown id gives an empty optional rather than an error.
  if (!row) return std::optional<Upload>();
  return std::optional<Upload>(Upload{uploadId, row->text(0), row->text(1), row->text(2),
                                      row->text(3), row->text(4), row->integer(5) != 0});
}

Result<bool> UploadRepository::exists(const std::string& uploadId) {
  // Held to the end of the caller's transaction, if any: two finishes of one upload at once
  // (on two processes) are one after the other, and the second finds it gone.
  TRY_ASSIGN(auto row, database_.queryOne("SELECT 1 FROM uploads WHERE upload_id = ?" +
                                              std::string(database_.forUpdate()),
                                          {uploadId}));
  return row.has_value();
}

Result<void> UploadRepository::add(const Upload& upload, int64_t userId, int64_t now) {
  TRY_STATUS(database_.run(
      "INSERT INTO uploads (upload_id, key, game_id, platform, version, entry, signed, user_id, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {upload.uploadId, upload.key, upload.gameId, upload.platform, upload.version, upload.entry,
       static_cast<int64_t>(upload.isSigned ? 1 : 0), userId, now}));
  return {};
}

// Because exists runs inside this transaction, the upload's row stays locked until commit. A
// remove that is running at the same time cannot slip in between the check and the insert.
Result<bool> UploadRepository::putPart(const std::string& uploadId, const UploadPart& part) {
  TRY_ASSIGN(auto transaction, Transaction::begin(database_));
  TRY_ASSIGN(bool live, exists(uploadId));
  // Returning here skips commit, so the transaction is left uncommitted and nothing is written.
  if (!live) return false;
  // The upsert keeps one row per (upload_id, part). If part 3 is sent twice, the second size and
  // etag replace the first.
  TRY_STATUS(database_.run(
      "INSERT INTO upload_parts (upload_id, part, size, etag) VALUES (?, ?, ?, ?) "
      "ON CONFLICT(upload_id, part) DO UPDATE SET size = excluded.size, etag = excluded.etag",
      {uploadId, part.part, part.size, part.etag}));
  TRY_STATUS(transaction.commit());
  return true;
}

// Returns an empty list when the upload has no parts or does not exist.
Result<std::vector<UploadPart>> UploadRepository::parts(const std::string& uploadId) {
  TRY_ASSIGN(
      auto rows,
      database_.query("SELECT part, etag, size FROM upload_parts WHERE upload_id = ? ORDER BY part",
                      {uploadId}));
  std::vector<UploadPart> parts;
  for (const Row& row : rows) parts.push_back({row.integer(0), row.text(1), row.integer(2)});
  return parts;
}

// These are two separate statements. They stay all-or-nothing only because they run inside the
// caller's transaction. An id with no rows deletes nothing and still succeeds.
Result<void> UploadRepository::remove(const std::string& uploadId) {
  TRY_STATUS(database_.run("DELETE FROM upload_parts WHERE upload_id = ?", {uploadId}));
  TRY_STATUS(database_.run("DELETE FROM uploads WHERE upload_id = ?", {uploadId}));
  return {};
}

// The comparison is strict. An upload with created_at 1000 is not listed for moment 1000. moment
// must use the same unit as the now passed to add.
Result<std::vector<std::string>> UploadRepository::startedBefore(int64_t moment) {
  TRY_ASSIGN(auto rows,
             database_.query("SELECT upload_id FROM uploads WHERE created_at < ?", {moment}));
  return firstColumn(rows);
}

Result<std::vector<std::string>> UploadRepository::ids() {
  TRY_ASSIGN(auto rows, database_.query("SELECT upload_id FROM uploads"));
  return firstColumn(rows);
}

}  // namespace zuvo::store::data
