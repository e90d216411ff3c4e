#pragma once
// Pictures kept by the store: slips and the catalogue's covers and screenshots. Their type is
// taken from their bytes, never from what the sender claims.

#include <optional>
#include <string>
#include <string_view>

#include "store/store.h"

namespace zuvo::store {

// "image/jpeg", "image/png", "image/webp" or "image/gif" by the file's signature.
std::optional<std::string> sniffPicture(std::string_view bytes);

// Stores a catalogue picture (file first, then its row); gives its id.
Result<std::string> savePicture(Store& store, std::string_view bytes, const std::string& mime);
Result<bool> pictureExists(Store& store, const std::string& id);

}  // namespace zuvo::store
