#pragma once
// One entry of a zip archive read front to back in blocks (stored or deflated), without the
// archive or the entry ever being held whole: for the store's looks inside an upload.

#include <functional>
#include <string_view>

#include "store/shop/zip_size.h"

namespace zuvo::store {

// Hands the entry's bytes in order to `receive`, which returns false to stop early; fails
// on an entry that is encrypted, packed some other way, or whose data disagrees with the
// directory (its size, or its CRC-32 when read to the end).
Result<void> readZipEntry(int fd, const ZipEntry& entry,
                          const std::function<bool(std::string_view)>& receive);

}  // namespace zuvo::store
