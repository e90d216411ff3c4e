#pragma once
// A zip archive as Info-ZIP, Go and Python read it, for libzip to open when it refuses the
// file as it stands: bytes may stand before the archive (a zip appended to a program, as
// self-extracting archives are), and a 32-bit size or offset of 0xFFFFFFFF may be the value
// itself, with no ZIP64 extra field (libzip 1.7 demands one and fails with "No such file").

#include <zip.h>

#include <filesystem>
#include <memory>

#include "base/error.h"

namespace zuvo {

struct ZipSourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using ZipSource = std::unique_ptr<zip_source_t, ZipSourceFree>;

// A read-only source over the archive in `path`, for zip_open_from_source, starting where the
// archive begins in the file. When central directory entries hold 0xFFFFFFFF without a ZIP64
// field, it is a view in which those entries carry the field (with the same values) and the
// end records follow the longer directory; everything before the directory is read from the
// file as it stands, so no archive is held in memory. Fails when the archive would read no
// differently that way (the caller then keeps libzip's own failure).
Result<ZipSource> otherReadersSource(const std::filesystem::path& path);

}  // namespace zuvo
