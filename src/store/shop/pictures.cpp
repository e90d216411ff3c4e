/*
 * Detects a picture's type from its bytes, stores catalogue pictures as a file plus a catalogue
 * row, and answers whether an id names a stored picture.
 */
#include "store/shop/pictures.h"

#include "base/picture_type.h"
#include "store/shop/crypto.h"
#include "store/shop/files.h"
#include "store/shop/text.h"

namespace zuvo::store {

namespace {

// Picture ids are 32 lower-case hex digits.
bool isPictureId(std::string_view id) {
  return isHex(id, 32);
}

}  // namespace

std::optional<std::string> sniffPicture(std::string_view bytes) {
  std::string type = sniffImageType(bytes);
  if (type == "image/jpeg" || type == "image/png" || type == "image/webp" || type == "image/gif") {
    return type;
  }
  return std::nullopt;
}

Result<std::string> savePicture(Store& store, std::string_view bytes, const std::string& mime) {
  // The file is written before its row, so a row never names a missing file; a failed row insert
  // leaves only an unnamed file.
  std::string id = randomHex(16);
  TRY_STATUS(writeFileDurably(store.imagesDir() / id, bytes));
  TRY_STATUS(
      store.data->catalogue.addPicture(id, mime, static_cast<int64_t>(bytes.size()), nowMillis()));
  return id;
}

Result<bool> pictureExists(Store& store, const std::string& id) {
  // A malformed id is answered false without a database lookup.
  if (!isPictureId(id)) return false;
  TRY_ASSIGN(auto mime, store.data->catalogue.pictureMime(id));
  return mime.has_value();
}

}  // namespace zuvo::store
