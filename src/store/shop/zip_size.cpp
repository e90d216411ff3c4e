#include "store/shop/zip_size.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "base/files.h"
#include "base/text.h"
#include "base/zip_names.h"
#include "store/failures.h"

namespace zuvo::store {

namespace {

constexpr uint64_t kLargestDirectory = 256ull * 1024 * 1024;
// libzip looks for end records in this many bytes at the file's end: a comment of at most
// 65535 bytes, the end record and the ZIP64 locator before it.
constexpr uint64_t kTailLength = 65535 + 22 + 20;
constexpr uint64_t kInt64Max = 0x7FFFFFFFFFFFFFFFull;
constexpr const char* kUnreadableArchive =
    "อ่านรายชื่อไฟล์ใน zip ไม่ได้ ไฟล์อาจเสียหาย ให้บีบอัดใหม่แล้วอัปโหลดอีกครั้ง";

uint64_t little(std::string_view bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; i--)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Bytes of the archive from an offset, failing when fewer are there.
struct Source {
  uint64_t size = 0;
  std::function<Result<std::string>(uint64_t offset, uint64_t length)> read;
};

// A name or comment flagged as UTF-8 must be well-formed, or libzip refuses the entry.
bool wellFormedUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t more = lead < 0x80   ? 0
                  : lead < 0xC0 ? 4
                  : lead < 0xE0 ? 1
                  : lead < 0xF0 ? 2
                  : lead < 0xF8 ? 3
                                : 4;
    if (more == 4 || text.size() - i - 1 < more) return false;
    for (size_t k = 1; k <= more; k++) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += 1 + more;
  }
  return true;
}

struct ExtraField {
  uint16_t id = 0;
  std::string_view data;
};

// Extra fields as libzip splits them; up to three zero bytes of padding may follow them
// (as aligned Android packages have), anything else is an inconsistent entry.
std::optional<std::vector<ExtraField>> extraFields(std::string_view bytes) {
  std::vector<ExtraField> fields;
  size_t at = 0;
  while (bytes.size() - at >= 4) {
    uint16_t id = static_cast<uint16_t>(little(bytes, at, 2));
    size_t length = little(bytes, at + 2, 2);
    if (bytes.size() - at - 4 < length) return std::nullopt;
    fields.push_back({id, bytes.substr(at + 4, length)});
    at += 4 + length;
  }
  for (; at < bytes.size(); at++) {
    if (bytes[at] != '\0') return std::nullopt;
  }
  return fields;
}

struct Entry {
  uint16_t madeBy = 0, versionNeeded = 0, flags = 0, method = 0;
  uint32_t attributes = 0;  // external
  uint32_t modified = 0, crc = 0;
  uint64_t packed = 0, unpacked = 0, offset = 0;
  std::string_view name;
  // The Info-ZIP Unicode Path field's name, which libzip reads in place of `name` when the
  // field's CRC-32 is that of `name`; empty when there is none.
  std::string_view unicodeName;
};

// One central directory entry at `at`; its length, or nothing when libzip would refuse it.
std::optional<size_t> readEntry(std::string_view directory, size_t at, Entry& entry) {
  if (directory.size() - at < 46 || little(directory, at, 4) != 0x02014b50) return std::nullopt;
  entry.madeBy = static_cast<uint16_t>(little(directory, at + 4, 2));
  entry.versionNeeded = static_cast<uint16_t>(little(directory, at + 6, 2));
  entry.flags = static_cast<uint16_t>(little(directory, at + 8, 2));
  entry.method = static_cast<uint16_t>(little(directory, at + 10, 2));
  entry.modified = static_cast<uint32_t>(little(directory, at + 12, 4));
  entry.crc = static_cast<uint32_t>(little(directory, at + 16, 4));
  entry.packed = little(directory, at + 20, 4);
  entry.unpacked = little(directory, at + 24, 4);
  size_t name = little(directory, at + 28, 2), extra = little(directory, at + 30, 2),
         comment = little(directory, at + 32, 2);
  uint64_t disk = little(directory, at + 34, 2);
  entry.attributes = static_cast<uint32_t>(little(directory, at + 38, 4));
  entry.offset = little(directory, at + 42, 4);
  if (directory.size() - at - 46 < name + extra + comment) return std::nullopt;
  entry.name = directory.substr(at + 46, name);
  if ((entry.flags & 0x0800) != 0 &&
      (!wellFormedUtf8(entry.name) ||
       !wellFormedUtf8(directory.substr(at + 46 + name + extra, comment))))
    return std::nullopt;
  auto fields = extraFields(directory.substr(at + 46 + name, extra));
  if (!fields) return std::nullopt;
  auto unicode = std::find_if(fields->begin(), fields->end(),
                              [](const ExtraField& field) { return field.id == 0x7075; });
  if (unicode != fields->end() && unicode->data.size() >= 5 && unicode->data[0] == 1 &&
      little(unicode->data, 1, 4) == ::crc32(0, reinterpret_cast<const Bytef*>(entry.name.data()),
                                             static_cast<uInt>(entry.name.size())) &&
      utf8Length(unicode->data.substr(5)) >= 0) {
    entry.unicodeName = unicode->data.substr(5);
  }
  if (entry.unpacked == 0xFFFFFFFF || entry.packed == 0xFFFFFFFF || entry.offset == 0xFFFFFFFF) {
    // The ZIP64 field holds, in this order, each value the fixed part marks as too large.
    auto zip64 = std::find_if(fields->begin(), fields->end(),
                              [](const ExtraField& field) { return field.id == 0x0001; });
    if (zip64 == fields->end()) return std::nullopt;
    std::string_view values = zip64->data;
    size_t used = 0;
    auto take = [&](uint64_t& value, int width) {
      if (values.size() - used < static_cast<size_t>(width)) return false;
      value = little(values, used, width);
      used += width;
      return true;
    };
    if (entry.unpacked == 0xFFFFFFFF && !take(entry.unpacked, 8)) return std::nullopt;
    if (entry.packed == 0xFFFFFFFF && !take(entry.packed, 8)) return std::nullopt;
    if (entry.offset == 0xFFFFFFFF && !take(entry.offset, 8)) return std::nullopt;
    if (disk == 0xFFFF && !take(disk, 4)) return std::nullopt;
  }
  if (entry.offset > kInt64Max) return std::nullopt;
  if (entry.method == 99) {  // WinZip AES: its field names the real method
    auto aes = std::find_if(fields->begin(), fields->end(),
                            [](const ExtraField& field) { return field.id == 0x9901; });
    if (aes == fields->end() || aes->data.size() < 7) return std::nullopt;
    uint64_t version = little(aes->data, 0, 2), strength = static_cast<unsigned char>(aes->data[4]);
    if ((version != 1 && version != 2) || aes->data.substr(2, 2) != "AE" || strength < 1 ||
        strength > 3)
      return std::nullopt;
  }
  return 46 + name + extra + comment;
}

struct Directory {
  uint64_t offset = 0;
  std::vector<Entry> entries;
  std::string bytes;  // the entries' names point into it
};

// How far the entries' data spans, as libzip weighs two readable end records against each
// other; -1 when an entry's local header disagrees with the directory.
int64_t span(const Source& source, const Directory& directory) {
  if (directory.entries.empty()) return 0;
  uint64_t low = directory.entries[0].offset, high = low;
  for (const Entry& entry : directory.entries) {
    low = std::min(low, entry.offset);
    if (low > directory.offset) return -1;
    high = std::max(high, entry.offset + entry.packed + entry.name.size() + 30);
    if (high > directory.offset) return -1;
    auto local = source.read(entry.offset, 30);
    if (!local || little(*local, 0, 4) != 0x04034b50) return -1;
    uint64_t flags = little(*local, 6, 2), crc = little(*local, 14, 4),
             packed = little(*local, 18, 4), unpacked = little(*local, 22, 4);
    auto name = source.read(entry.offset + 30, little(*local, 26, 2));
    if (!name) return -1;
    // libzip reads the local extra fields too: they must be there and split cleanly.
    auto extra = source.read(entry.offset + 30 + name->size(), little(*local, 28, 2));
    if (!extra || !extraFields(*extra)) return -1;
    if (entry.versionNeeded < little(*local, 4, 2) || entry.method != little(*local, 8, 2) ||
        entry.modified != little(*local, 10, 4) || entry.name != *name)
      return -1;
    if ((crc != entry.crc || packed != entry.packed || unpacked != entry.unpacked) &&
        ((flags & 0x0008) == 0 || crc != 0 || packed != 0 || unpacked != 0))
      return -1;
  }
  return static_cast<int64_t>(std::min(high - low, kInt64Max));
}

// The directory the end record at `end` (an offset into `tail`, which starts at `tailStart`)
// leads to, or nothing when libzip would pass over this end record.
std::optional<Directory> directoryFrom(const Source& source, std::string_view tail,
                                       uint64_t tailStart, size_t end) {
  if (tail.size() - end < 22) return std::nullopt;
  uint64_t endOffset = tailStart + end;
  uint64_t entries = 0, size = 0, offset = 0;
  bool zip64 = end >= 20 && little(tail, end - 20, 4) == 0x07064b50;
  if (zip64) {
    uint64_t recordDisk = little(tail, end - 20 + 4, 4), record = little(tail, end - 20 + 8, 8);
    if (recordDisk != 0) return std::nullopt;
    if (record > endOffset || endOffset - record < 56) return std::nullopt;
    auto big = source.read(record, 56);
    if (!big || little(*big, 0, 4) != 0x06064b50) return std::nullopt;
    entries = little(*big, 32, 8);
    if (little(*big, 24, 8) != entries) return std::nullopt;
    size = little(*big, 40, 8);
    offset = little(*big, 48, 8);
    if (offset > kInt64Max || offset + size < offset || offset + size > record) return std::nullopt;
  } else {
    if (little(tail, end + 4, 4) != 0) return std::nullopt;  // one disk only
    entries = little(tail, end + 10, 2);
    if (little(tail, end + 8, 2) != entries) return std::nullopt;
    size = little(tail, end + 12, 4);
    offset = little(tail, end + 16, 4);
  }
  if (offset + size > endOffset) return std::nullopt;
  if (little(tail, end + 20, 2) > tail.size() - end - 22) return std::nullopt;  // the comment
  if (size > kLargestDirectory) return std::nullopt;
  Directory directory;
  directory.offset = offset;
  auto bytes = source.read(offset, size);
  if (!bytes) return std::nullopt;
  directory.bytes = std::move(*bytes);
  std::string_view view(directory.bytes);
  size_t at = 0;
  uint64_t expected = entries;
  while (at < view.size()) {
    if (directory.entries.size() == expected) {
      // Info-ZIP writes the count modulo 65536 rather than a ZIP64 record; libzip reads on
      // while whole entries follow.
      if (zip64 || view.size() - at < 46) break;
      expected += 0x10000;
    }
    Entry entry;
    auto length = readEntry(view, at, entry);
    if (!length) return std::nullopt;
    directory.entries.push_back(entry);
    at += *length;
  }
  if (directory.entries.size() != expected || at != view.size()) return std::nullopt;
  return directory;
}

// The central directory libzip would read; an empty one for an empty file, which libzip opens
// as an empty archive.
Result<Directory> readDirectory(const Source& source) {
  if (source.size == 0) return Directory{};
  if (source.size < 22) return zuvo::fail("zip: too short");
  uint64_t tailStart = source.size - std::min(source.size, kTailLength);
  TRY_ASSIGN(std::string tail, source.read(tailStart, source.size - tailStart));
  // Front to back, as libzip does: the first end record that leads to a directory stands,
  // unless a later one's entries span more of the file.
  std::optional<Directory> best;
  std::optional<int64_t> bestSpan;
  for (size_t at = 0; at + 22 <= tail.size(); at++) {
    if (little(tail, at, 4) != 0x06054b50) continue;
    auto found = directoryFrom(source, tail, tailStart, at);
    if (!found) continue;
    if (!best) {
      best = std::move(found);
      bestSpan.reset();
      continue;
    }
    if (!bestSpan || *bestSpan <= 0) bestSpan = span(source, *best);
    int64_t other = span(source, *found);
    if (*bestSpan < other) {
      best = std::move(found);
      bestSpan = other;
    }
  }
  if (!best) return zuvo::fail("zip: no central directory");
  return std::move(*best);
}

Result<ZipContents> contents(const Source& source) {
  TRY_ASSIGN(Directory directory, readDirectory(source));
  ZipContents result;
  result.files = directory.entries.size();
  for (const Entry& entry : directory.entries) result.unpacked += entry.unpacked;
  return result;
}

Result<Source> fileSource(int handle) {
  struct stat info {};
  if (::fstat(handle, &info) != 0) return zuvo::fail("zip: stat");
  Source source;
  source.size = static_cast<uint64_t>(info.st_size);
  source.read = [handle, size = source.size](uint64_t offset,
                                             uint64_t length) -> Result<std::string> {
    if (offset > size || size - offset < length) return zuvo::fail("zip: short read");
    std::string bytes(length, '\0');
    size_t done = 0;
    while (done < length) {
      ssize_t got =
          ::pread(handle, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
      if (got <= 0) return zuvo::fail("zip: short read");
      done += static_cast<size_t>(got);
    }
    return bytes;
  };
  return source;
}

}  // namespace

Result<ZipContents> zipContentsOf(std::string_view bytes) {
  Source source;
  source.size = bytes.size();
  source.read = [bytes](uint64_t offset, uint64_t length) -> Result<std::string> {
    if (offset > bytes.size() || bytes.size() - offset < length)
      return zuvo::fail("zip: short read");
    return std::string(bytes.substr(offset, length));
  };
  return contents(source);
}

Result<ZipContents> zipContents(const std::filesystem::path& archive) {
  TRY_ASSIGN(UniqueFd fd, zuvo::openForReading(archive));
  TRY_ASSIGN(Source source, fileSource(fd.get()));
  return contents(source);
}

Result<std::vector<ZipEntry>> zipEntries(int fd) {
  TRY_ASSIGN(Source source, fileSource(fd));
  TRY_ASSIGN(Directory directory, readDirectory(source));
  std::vector<ZipEntry> entries;
  for (const Entry& entry : directory.entries) {
    entries.push_back({std::string(entry.name), entry.flags, entry.method, entry.crc, entry.packed,
                       entry.unpacked, entry.offset, std::string(entry.unicodeName),
                       static_cast<uint8_t>(entry.madeBy >> 8), entry.attributes});
  }
  return entries;
}

Result<void> checkInstallable(const std::filesystem::path& archive, std::string_view entry) {
  TRY_ASSIGN(UniqueFd fd, zuvo::openForReading(archive));
  TRY_ASSIGN(Source source, fileSource(fd.get()));
  auto directory = readDirectory(source);
  if (!directory) return badRequest(kUnreadableArchive);
  std::vector<ZipEntryHead> heads;
  heads.reserve(directory->entries.size());
  for (const Entry& read : directory->entries) {
    // Bit 0: traditional encryption; method 99 names WinZip's AES.
    bool unicode = !read.unicodeName.empty();
    heads.push_back({std::string(unicode ? read.unicodeName : read.name),
                     unicode || (read.flags & 0x0800) != 0, read.method,
                     (read.flags & 0x0001) != 0 || read.method == 99});
  }
  auto names = installableNames(heads);
  if (!names) return fail(400, "not_installable", names.error().message);
  // The entry is a file, or a folder (a Mac bundle) that its own entry or a file inside shows.
  for (const std::string& name : *names) {
    if (name == entry ||
        (name.size() > entry.size() && name.starts_with(entry) && name[entry.size()] == '/'))
      return {};
  }
  return fail(400, "no_entry", zipProgramMissing(entry));
}

Result<int64_t> unpackedSize(const std::filesystem::path& archive) {
  TRY_ASSIGN(ZipContents found, zipContents(archive));
  return static_cast<int64_t>(found.unpacked);
}

}  // namespace zuvo::store
