#include "store/shop/zip_size.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/files.h"
#include "store/shop/files.h"

namespace zuvo::store {

namespace {

constexpr uint64_t kLargestDirectory = 256ull * 1024 * 1024;

uint64_t little(const std::string& bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; i--)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

Result<std::string> readAt(int fd, uint64_t offset, uint64_t length) {
  std::string bytes(length, '\0');
  size_t done = 0;
  while (done < length) {
    ssize_t got =
        ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got <= 0) return zuvo::fail("zip: short read");
    done += static_cast<size_t>(got);
  }
  return bytes;
}

}  // namespace

Result<int64_t> unpackedSize(const std::filesystem::path& archive) {
  TRY_ASSIGN(UniqueFd fd, openForReading(archive));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return zuvo::fail("zip: stat");
  uint64_t size = static_cast<uint64_t>(info.st_size);
  if (size < 22) return zuvo::fail("zip: too short");
  // The end record is in the last 64 KiB + 22 bytes (its comment is at most 65535 bytes).
  uint64_t tailStart = size - std::min<uint64_t>(size, 65557);
  TRY_ASSIGN(std::string tail, readAt(fd.get(), tailStart, size - tailStart));
  size_t end = std::string::npos;
  for (size_t at = tail.size() - 22 + 1; at-- > 0;) {
    if (little(tail, at, 4) == 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos) return zuvo::fail("zip: no end record");
  uint64_t entries = little(tail, end + 10, 2);
  uint64_t directorySize = little(tail, end + 12, 4);
  uint64_t endOffset = tailStart + end;
  // ZIP64: the locator stands just before the end record and names the larger one.
  if (end >= 20 && little(tail, end - 20, 4) == 0x07064b50) {
    uint64_t record = little(tail, end - 20 + 8, 8);
    if (record + 56 > size) return zuvo::fail("zip: bad ZIP64 locator");
    TRY_ASSIGN(std::string big, readAt(fd.get(), record, 56));
    if (little(big, 0, 4) != 0x06064b50) return zuvo::fail("zip: bad ZIP64 end record");
    entries = little(big, 32, 8);
    directorySize = little(big, 40, 8);
    endOffset = record;
  }
  // Counted back from the end record, so bytes before the archive don't matter.
  if (directorySize > endOffset || directorySize > kLargestDirectory)
    return zuvo::fail("zip: bad directory size");
  TRY_ASSIGN(std::string directory, readAt(fd.get(), endOffset - directorySize, directorySize));
  uint64_t total = 0;
  size_t at = 0;
  for (uint64_t i = 0; i < entries; i++) {
    if (at + 46 > directory.size() || little(directory, at, 4) != 0x02014b50)
      return zuvo::fail("zip: bad directory");
    uint64_t unpacked = little(directory, at + 24, 4);
    size_t name = little(directory, at + 28, 2), extra = little(directory, at + 30, 2),
           comment = little(directory, at + 32, 2);
    if (at + 46 + name + extra + comment > directory.size())
      return zuvo::fail("zip: bad directory");
    if (unpacked == 0xFFFFFFFF) {  // the ZIP64 field holds it, first of its values
      size_t field = at + 46 + name, fieldsEnd = field + extra;
      while (field + 4 <= fieldsEnd) {
        uint64_t id = little(directory, field, 2), length = little(directory, field + 2, 2);
        if (id == 0x0001 && length >= 8 && field + 12 <= fieldsEnd) {
          unpacked = little(directory, field + 4, 8);
          break;
        }
        field += 4 + length;
      }
    }
    total += unpacked;
    at += 46 + name + extra + comment;
  }
  return static_cast<int64_t>(total);
}

}  // namespace zuvo::store
