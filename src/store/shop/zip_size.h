#pragma once
// The unpacked size of a zip archive: the sum of its entries' uncompressed sizes as its
// central directory states them (ZIP64 included), read without unpacking anything. The
// launcher checks its disk's room against it before a download starts, and unpacks with
// libzip, so the archive is read here the way libzip 1.7 reads it: among several end
// records the first in the last 64 KiB that leads to a readable directory (a later one only
// if its entries span more of the file), the directory at the offset the end record states
// (not counted back from it), and the ZIP64 end record when its locator stands before.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvo::store {

struct ZipContents {
  uint64_t files = 0;     // entries in the central directory, folders included
  uint64_t unpacked = 0;  // the sum of their uncompressed sizes
};

Result<ZipContents> zipContents(const std::filesystem::path& archive);
Result<ZipContents> zipContentsOf(std::string_view bytes);

// An entry as the central directory states it.
struct ZipEntry {
  std::string name;
  uint16_t flags = 0, method = 0;
  uint32_t crc = 0;
  uint64_t packed = 0, unpacked = 0, offset = 0;  // offset: of its local header
  std::string unicodeName;  // the Info-ZIP Unicode Path field's, when it names this entry
  uint8_t system = 0;       // of "version made by": how `attributes` read
  uint32_t attributes = 0;  // external
};
// The entries of the directory zipContents reads, in the directory's order.
Result<std::vector<ZipEntry>> zipEntries(int fd);

Result<int64_t> unpackedSize(const std::filesystem::path& archive);

// Whether every player's launcher installs the game build in `archive` whose program is
// `entry` (a "/" path below the game's folder): its directory reads, every entry is stored or
// deflated and unencrypted, every name reads as text by the launcher's rule
// (base/zip_names.h), and the entry is there, as a file or a folder. A 400 answer with the
// Thai reason otherwise.
Result<void> checkInstallable(const std::filesystem::path& archive, std::string_view entry);

}  // namespace zuvo::store
