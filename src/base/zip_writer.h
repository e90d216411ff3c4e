#pragma once
// A zip archive written front to back in one pass, as the launcher packs game builds and the
// store writes its demo builds. Every entry carries the host Unix and its mode word in the
// upper half of the external attributes (MS-DOS folder and read-only bits in the low byte)
// and its modification time. Files are deflated and links stored; the sizes and CRC-32 of
// both follow their data in a data descriptor. ZIP64 records appear only where a size, an
// offset or the entry count needs them. Names that aren't plain ASCII carry the UTF-8 flag.
//
// One writer is used by one thread at a time.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvo {

// The Unix mode word as zip archives carry it (the same numbers on every system).
inline constexpr uint32_t kModeType = 0170000;
inline constexpr uint32_t kModeFolder = 0040000;
inline constexpr uint32_t kModeFile = 0100000;
inline constexpr uint32_t kModeLink = 0120000;
inline constexpr uint32_t kModeOwnerWrite = 0200;

// What an entry's header says about its item.
struct ZipItem {
  std::string name;       // "/" between parts; a folder's name ends in "/"
  uint32_t mode = 0;      // Unix mode word: type (folder, file, link) and permission bits
  int64_t modified = 0;   // seconds since 1970-01-01 UTC
  uint64_t sizeHint = 0;  // a file's expected size; 4 GiB or more asks for ZIP64 sizes up front
};

class ZipWriter {
 public:
  // Writes into `fd` (not owned) from its current position, which must be the file's start.
  explicit ZipWriter(int fd);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  Status addFolder(const ZipItem& item);
  Status addLink(const ZipItem& item, std::string_view target);

  // A deflated file: begin, its bytes in any number of pieces, end.
  Status beginFile(const ZipItem& item);
  Status writeFile(std::string_view bytes);
  Status endFile();
  // A file deflated elsewhere (in independent blocks, say): begin, its deflated pieces in
  // order, each with the CRC-32 and the size of the bytes it holds, end.
  Status beginDeflated(const ZipItem& item);
  Status writeDeflated(std::string_view packed, uint32_t crc, uint64_t size);
  Status endDeflated();
  // Copies the rest of `fd` into a new file entry through a small buffer.
  Status addFileFrom(const ZipItem& item, int fd);
  Status addFileBytes(const ZipItem& item, std::string_view bytes);

  // Writes the central directory and flushes. The caller closes (and syncs) the file.
  Status finish();

  uint64_t written() const { return offset_; }

 private:
  struct Entry {
    std::string name;
    uint32_t mode = 0;
    int64_t modified = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t packedSize = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    bool zip64Local = false;  // the local header announced 8-byte sizes
  };

  Status startEntry(const ZipItem& item, uint16_t method, bool descriptor);
  Status writeDescriptor();
  Status put(std::string_view bytes);
  Status flush();
  Status deflateSome(std::string_view bytes, int flushMode);

  int fd_;
  uint64_t offset_ = 0;
  std::string buffer_;
  std::vector<Entry> entries_;
  enum class Open { none, deflating, deflated };
  Open open_ = Open::none;  // a file entry is between its begin and its end
  z_stream zlib_{};
  bool zlibReady_ = false;
  std::string packed_;  // deflate output of one step
};

}  // namespace zuvo
