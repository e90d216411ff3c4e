// The unpacked size the store records for a build: the launcher unpacks with libzip and
// checks its disk's room against this size first, so both must read the same archive.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <unistd.h>
#include "base/files.h"
#include "store/shop/zip_size.h"

namespace zuvo::store {
namespace {

void put(std::string& out, uint64_t value, int width) {
  for (int i = 0; i < width; i++) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string localEntry(const std::string& name, const std::string& data) {
  std::string out;
  put(out, 0x04034b50, 4);
  put(out, 20, 2);  // version needed
  put(out, 0, 2);   // flags
  put(out, 0, 2);   // stored
  put(out, 0, 4);   // time and date
  put(out, 0, 4);   // CRC-32 (nothing here checks it)
  put(out, data.size(), 4);
  put(out, data.size(), 4);
  put(out, name.size(), 2);
  put(out, 0, 2);
  return out + name + data;
}

std::string directoryEntry(const std::string& name, uint64_t packed, uint64_t unpacked,
                           uint64_t offset) {
  std::string out;
  put(out, 0x02014b50, 4);
  put(out, 0x031E, 2);  // made on Unix
  put(out, 20, 2);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, 0, 4);
  put(out, 0, 4);
  put(out, packed, 4);
  put(out, unpacked, 4);
  put(out, name.size(), 2);
  put(out, 0, 2);  // extra
  put(out, 0, 2);  // comment
  put(out, 0, 2);  // disk
  put(out, 0, 2);  // internal attributes
  put(out, 0100644u << 16, 4);
  put(out, offset, 4);
  return out + name;
}

std::string endRecord(uint64_t entries, uint64_t size, uint64_t offset,
                      const std::string& comment) {
  std::string out;
  put(out, 0x06054b50, 4);
  put(out, 0, 4);  // this disk and the directory's
  put(out, entries, 2);
  put(out, entries, 2);
  put(out, size, 4);
  put(out, offset, 4);
  put(out, comment.size(), 2);
  return out + comment;
}

int64_t unpackedSizeOf(const std::string& bytes) {
  auto path = std::filesystem::temp_directory_path() /
              ("zuvo-zip-size-" + std::to_string(::getpid()) + ".zip");
  EXPECT_TRUE(writeFile(path, bytes, 0644));
  int64_t unpacked = unpackedSize(path).value_or(-1);
  std::filesystem::remove(path);
  return unpacked;
}

TEST(StoreZipSize, ReadsTheArchiveAsLibzipDoes) {
  const std::string data = "hello";
  const std::string local = localEntry("a.txt", data);
  const std::string directory = directoryEntry("a.txt", data.size(), data.size(), 0);

  // An end record inside the comment of the real one: libzip takes the first end record
  // that leads to a directory, so the archive holds one file of 5 bytes, not none.
  std::string inComment =
      local + directory +
      endRecord(1, directory.size(), local.size(), "note " + endRecord(0, 0, 0, ""));

  // The directory at the end record's stated offset says 65536 bytes; another one, just
  // before the end record, says 1. libzip reads the first.
  const std::string stated = directoryEntry("a.txt", data.size(), 65536, 0);
  const std::string before = directoryEntry("a.txt", data.size(), 1, 0);
  std::string atOffset = local + stated + before + endRecord(1, stated.size(), local.size(), "");

  struct Case {
    const char* what;
    std::string bytes;
    int64_t unpacked;
  } cases[] = {
      {"plain", local + directory + endRecord(1, directory.size(), local.size(), ""), 5},
      {"end record in the comment", inComment, 5},
      {"directory at its stated offset", atOffset, 65536},
  };
  for (const Case& c : cases) EXPECT_EQ(unpackedSizeOf(c.bytes), c.unpacked) << c.what;
}

}  // namespace
}  // namespace zuvo::store
