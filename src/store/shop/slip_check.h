#pragma once
// Whether a slip's bytes are a whole picture of a size a transfer slip can have, for the
// automatic approval: a signature alone is nine bytes anyone can send.

#include <optional>
#include <string_view>

namespace zuvo::store {

struct PictureSize {
  int width = 0;
  int height = 0;
};

// The picture's size when its structure reads through to its end: a PNG's chunks (with their
// checksums) and its whole pixel data, a JPEG's segments from its start to its end marker, a
// WebP's container and frame header. Nothing for anything else.
std::optional<PictureSize> readPictureSize(std::string_view bytes);

// A slip is a phone's screenshot or a photo: neither a thumbnail nor a poster.
bool isSlipSize(PictureSize size);

}  // namespace zuvo::store
