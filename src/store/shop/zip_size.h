#pragma once
// The unpacked size of a zip archive: the sum of its entries' uncompressed sizes as its
// central directory states them (ZIP64 included), read without unpacking anything. The
// launcher checks its disk's room against it before a download starts.

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace zuvo::store {

Result<int64_t> unpackedSize(const std::filesystem::path& archive);

}  // namespace zuvo::store
