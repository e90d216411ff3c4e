/*
 * Recognises picture types by their leading bytes and stores uploaded pictures under random ids.
 * Each saved picture is one file in the images folder plus a row in the images table. The file is
 * written first, and the row is inserted after it. pictureExists checks an id's shape before it
 * asks the database.
 */
#include "store/pictures.h"

#include "store/crypto.h"
#include "store/files.h"
#include "store/text.h"

namespace zuvo::store {

std::optional<std::string> sniffPicture(std::string_view bytes) {
  // The length is checked before comparing, so short or empty input matches nothing and ends in
  // nullopt.
  auto startsWith = [&](std::string_view prefix, size_t at = 0) {
    return bytes.size() >= at + prefix.size() && bytes.substr(at, prefix.size()) == prefix;
  };
  if (startsWith("\xFF\xD8\xFF")) return "image/jpeg";
  if (startsWith("\x89PNG\r\n\x1A\n")) return "image/png";
  // WebP is a RIFF container whose form type sits at offset 8, after the RIFF tag and the
  // four-byte size.
  if (startsWith("RIFF") && startsWith("WEBPVP", 8)) return "image/webp";
  if (startsWith("GIF87a") || startsWith("GIF89a")) return "image/gif";
  return std::nullopt;
}

// An id of any other shape is answered false by pictureExists without a query.
bool isPictureId(std::string_view id) { return isHex(id, 32); }

Result<std::string> savePicture(Store& store, std::string_view bytes, const std::string& mime) {
  std::string id = randomHex(16);
  // If the row insert below fails, the file stays without a row. removeLeftovers deletes it at the
  // next start, since images ids name the files it keeps.
  TRY_VOID(writeFileDurably(store.imagesDir() / id, bytes));
  TRY_VOID(store.db->run("INSERT INTO images (id, mime, size, created_at) VALUES (?, ?, ?, ?)",
                         {id, mime, static_cast<int64_t>(bytes.size()), nowMillis()}));
  return id;
}

Result<bool> pictureExists(Store& store, const std::string& id) {
  if (!isPictureId(id)) return false;
  auto row = TRY(store.db->queryOne("SELECT 1 FROM images WHERE id = ?", {id}));
  return row.has_value();
}

}  // namespace zuvo::store
