#pragma once
// A zip archive written front to back into a file: stored or deflated entries with Unix modes
// (host Unix in "version made by", the mode in the upper half of the external attributes,
// MS-DOS bits in the lower byte) and correct CRC-32s.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/files.h"

namespace zuvo::store {

class ZipWriter {
 public:
  explicit ZipWriter(FileHandle file) : file_(std::move(file)) {}

  Result<void> addFolder(const std::string& name);  // name ends in "/"
  Result<void> addFile(const std::string& name, std::string_view data, uint32_t mode);
  // Writes the central directory; the file is synced and closed.
  Result<void> finish();

 private:
  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint32_t packedSize = 0;
    uint32_t size = 0;
    uint16_t method = 0;
    uint32_t attributes = 0;
    uint32_t offset = 0;
  };
  Result<void> add(Entry entry, std::string_view packed);
  Result<void> write(std::string_view bytes);

  FileHandle file_;
  uint32_t offset_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace zuvo::store
