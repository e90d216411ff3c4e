/*
 * Writes a zip archive in a single forward pass through a buffered file descriptor, so nothing
 * already written is ever revisited. Each entry gets a local header from startEntry, then its
 * data, then (except folders) a data descriptor with the CRC-32 and sizes. Each entry is also
 * recorded in entries_, which finish later turns into the central directory and end records.
 * offset_ counts every byte passed to put, which gives each entry's header offset and the
 * directory's start. Only one file entry may be open at a time, and finish must come last.
 */
#include "base/zip_writer.h"

#include "base/text.h"

#include <ctime>

#include "base/files.h"
#include "platform/system/files.h"

namespace zuvo {

namespace {

// Record signatures of the zip format, written little-endian by put32.
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kDescriptor = 0x08074b50;
constexpr uint32_t kEnd = 0x06054b50;
constexpr uint32_t kEnd64 = 0x06064b50;
constexpr uint32_t kEnd64Locator = 0x07064b50;
constexpr uint16_t kZip64Field = 0x0001;
constexpr uint16_t kTimeField = 0x5455;  // extended timestamp: the exact UTC time

constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kVersion = 20;                    // deflate, folders
constexpr uint16_t kVersion64 = 45;                  // ZIP64 records
constexpr uint16_t kMadeBy = (3 << 8) | kVersion64;  // host Unix

// A 32-bit size or offset field holding all ones tells readers to take the real value from the
// ZIP64 extra field.
constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr uint32_t kMax16 = 0xFFFF;
// The write buffer's limit, the size of each deflate output step, and the read block of
// addFileFrom.
constexpr size_t kBufferSize = 256 * 1024;
constexpr int kLevel = 6;

// Little-endian, low byte first: 0x0800 is written as 00 08. Only the low 16 bits are kept, so
// callers keep values in range; for example, startEntry limits names to kMax16 bytes.
void put16(std::string& out, uint64_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put32(std::string& out, uint64_t value) {
  put16(out, value & 0xFFFF);
  put16(out, (value >> 16) & 0xFFFF);
}
// Two 32-bit halves, low half first, as every ZIP64 field is laid out.
void put64(std::string& out, uint64_t value) {
  put32(out, value & kMax32);
  put32(out, value >> 32);
}

// True for an empty name, though startEntry refuses empty names before asking.
bool plainAscii(std::string_view name) {
  for (unsigned char c : name) {
    if (c >= 0x80) return false;
  }
  return true;
}

// MS-DOS time and date in local time; the format starts in 1980.
std::pair<uint16_t, uint16_t> dosTime(int64_t seconds) {
  std::time_t moment = static_cast<std::time_t>(seconds);
  auto known = platform::localTime(moment);
  // A time the system can't convert to local time, or one before 1980, takes zero as its time.
  if (!known || known->tm_year < 80) return {0, (1 << 5) | 1};  // 1980-01-01
  std::tm local = *known;
  // The year is stored as an offset from 1980 in seven bits, so 127 is the largest offset.
  if (local.tm_year > 80 + 127) {  // the last moment the format can hold: 2107-12-31 23:59:58
    local.tm_year = 80 + 127;
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    // Seconds are stored halved, so 59 becomes 29, which reads back as 58.
    local.tm_sec = 59;
  }
  // For 14:30:47, this gives (14<<11)|(30<<5)|23 = 29655, and the seconds read back as 46.
  auto time =
      static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  // The date packs year minus 1980 into the top seven bits, the month (1 to 12) into the next four
  // and the day into the low five.
  auto date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                    local.tm_mday);
  return {time, date};
}

// The extended timestamp holds a 32-bit time; times it can't hold are left to the MS-DOS one.
bool timeFits(int64_t seconds) {
  // The field is a signed 32-bit count of seconds, so times outside that range are left out.
  return seconds >= INT32_MIN && seconds <= INT32_MAX;
}

// Field id, data length 5 (one flags byte and four time bytes), then flags bit 0 saying a
// modification time follows. Negative times keep their two's-complement bits through the casts.
// The same form goes into both the local and the central extra fields.
void putTimeField(std::string& out, int64_t seconds) {
  if (!timeFits(seconds)) return;
  put16(out, kTimeField);
  put16(out, 5);
  out.push_back(1);  // modification time present
  put32(out, static_cast<uint32_t>(static_cast<int32_t>(seconds)));
}

// Example: a regular file with mode 0100644 has owner write, so the DOS byte is 0 and the result
// is 0x81A4 << 16. A folder with mode 040555 gets DOS bits 0x10 | 0x01.
uint32_t externalAttributes(uint32_t mode) {
  uint32_t dos = 0;
  if ((mode & kModeType) == kModeFolder) dos |= 0x10;
  if (!(mode & kModeOwnerWrite)) dos |= 0x01;  // read-only
  uint32_t unixMode = mode & (kModeType | 07777);
  return (unixMode << 16) | dos;
}

}  // namespace

// Reserving the full buffer up front lets appends up to kBufferSize avoid reallocation.
ZipWriter::ZipWriter(int fd) : fd_(fd) {
  buffer_.reserve(kBufferSize);
}

// Nothing is flushed here: bytes still in buffer_ reach the descriptor only through finish, or
// through a put that overflows the buffer.
ZipWriter::~ZipWriter() {
  if (zlibReady_) deflateEnd(&zlib_);
}

// The whole buffer goes out in one writeAll. On failure it is kept, and the error is wrapped as
// the archive's.
Status ZipWriter::flush() {
  if (auto written = writeAll(fd_, buffer_); !written) {
    return fail(wrap("archive", written.error()));
  }
  buffer_.clear();
  return {};
}

// offset_ counts logical bytes, not bytes already on disk. If the buffer holds 200 KiB and 100 KiB
// arrives, the 200 KiB is flushed and the 100 KiB is buffered. A 300 KiB piece is flushed, then
// written straight out.
Status ZipWriter::put(std::string_view bytes) {
  offset_ += bytes.size();
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto flushed = flush(); !flushed) return flushed;
    if (bytes.size() >= kBufferSize) {
      buffer_.assign(bytes);
      return flush();
    }
  }
  buffer_.append(bytes);
  return {};
}

// The offset is taken before the header is put, so it points at the local header's first byte.
// Names are 1 to 65535 bytes because the length field is 16 bits.
Status ZipWriter::startEntry(const ZipItem& item, uint16_t method, bool descriptor) {
  if (open_ != Open::none) return fail("zip: an entry is still open");
  if (item.name.empty() || item.name.size() > kMax16) return fail("zip: bad entry name");
  Entry entry;
  entry.name = item.name;
  entry.mode = item.mode;
  entry.modified = item.modified;
  entry.method = method;
  entry.offset = offset_;
  if (descriptor) entry.flags |= kFlagDescriptor;
  // The flag promises UTF-8: a name in another encoding goes without it (readers then take
  // the bytes as code page 437) instead of making the archive unreadable to strict readers.
  if (!plainAscii(item.name) && utf8Length(item.name) >= 0) entry.flags |= kFlagUtf8;
  // Sizes are known only after the data; a file that may pass 4 GiB announces 8-byte sizes
  // now, which the data descriptor then follows. Deflate can grow data a little.
  entry.zip64Local = descriptor && item.sizeHint >= kMax32 - (64u << 20);

  // The threshold is kMax32 minus 64 MiB, which is 4227858431. A hint of 4260000000 asks for ZIP64
  // sizes, while 4000000000 does not.
  auto [time, date] = dosTime(item.modified);
  std::string extra;
  // Both sizes are placeholders here. The local size fields hold kMax32 to point readers at this
  // field, and the real sizes come in the descriptor.
  if (entry.zip64Local) {
    put16(extra, kZip64Field);
    put16(extra, 16);
    put64(extra, 0);
    put64(extra, 0);
  }
  putTimeField(extra, item.modified);

  std::string header;
  put32(header, kLocalHeader);
  put16(header, entry.zip64Local ? kVersion64 : kVersion);
  put16(header, entry.flags);
  put16(header, method);
  put16(header, time);
  put16(header, date);
  put32(header, 0);  // CRC-32 and sizes: in the descriptor, or zero for a folder
  put32(header, entry.zip64Local ? kMax32 : 0);
  put32(header, entry.zip64Local ? kMax32 : 0);
  put16(header, item.name.size());
  put16(header, extra.size());
  header += item.name;
  header += extra;
  // From here on, entries_.back() is the open entry that the data writers and writeDescriptor
  // update.
  entries_.push_back(std::move(entry));
  return put(header);
}

// The sizes are 8 bytes only when the local header promised ZIP64. A file begun with a small hint
// that grows to 5 GiB therefore fails here, because 4 bytes can't hold its size.
Status ZipWriter::writeDescriptor() {
  Entry& entry = entries_.back();
  bool large = entry.packedSize >= kMax32 || entry.size >= kMax32;
  if (large && !entry.zip64Local)
    return fail("zip: " + entry.name + " grew past 4 GiB while packed");
  std::string descriptor;
  put32(descriptor, kDescriptor);
  put32(descriptor, entry.crc);
  if (entry.zip64Local) {
    put64(descriptor, entry.packedSize);
    put64(descriptor, entry.size);
  } else {
    put32(descriptor, entry.packedSize);
    put32(descriptor, entry.size);
  }
  return put(descriptor);
}

// A folder has no data and no descriptor. Its CRC and sizes stay zero in both headers.
Status ZipWriter::addFolder(const ZipItem& item) {
  if (!item.name.ends_with('/')) return fail("zip: a folder's name ends in /");
  return startEntry(item, kStored, false);
}

// The link's target is its stored content. The CRC and sizes are known at once, yet they still go
// in a descriptor because startEntry was asked for one.
Status ZipWriter::addLink(const ZipItem& item, std::string_view target) {
  if (auto started = startEntry(item, kStored, true); !started) return started;
  Entry& entry = entries_.back();
  entry.crc =
      crc32(0, reinterpret_cast<const Bytef*>(target.data()), static_cast<uInt>(target.size()));
  entry.size = entry.packedSize = target.size();
  if (auto written = put(target); !written) return written;
  return writeDescriptor();
}

// The stream is created once, as raw deflate (window bits -15, no zlib header or trailer, as zip
// requires), and reset for each later file. This happens before startEntry, so a zlib failure
// records no entry.
Status ZipWriter::beginFile(const ZipItem& item) {
  if (!zlibReady_) {
    if (deflateInit2(&zlib_, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return fail("zip: deflate cannot start");
    }
    zlibReady_ = true;
  } else if (deflateReset(&zlib_) != Z_OK) {
    return fail("zip: deflate cannot start");
  }
  if (auto started = startEntry(item, kDeflated, true); !started) return started;
  // crc32 with no data yields the initial value that each piece's CRC extends.
  entries_.back().crc = crc32(0, nullptr, 0);
  open_ = Open::deflating;
  return {};
}

// Each step's output goes through put and is added to packedSize. With Z_NO_FLUSH the loop ends
// once deflate leaves output room to spare, meaning all input has been taken. With Z_FINISH it
// ends at Z_STREAM_END.
Status ZipWriter::deflateSome(std::string_view bytes, int flushMode) {
  Entry& entry = entries_.back();
  packed_.resize(kBufferSize);
  zlib_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zlib_.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    zlib_.next_out = reinterpret_cast<Bytef*>(packed_.data());
    zlib_.avail_out = static_cast<uInt>(packed_.size());
    int result = deflate(&zlib_, flushMode);
    if (result == Z_STREAM_ERROR) return fail("zip: deflate failed");
    size_t made = packed_.size() - zlib_.avail_out;
    entry.packedSize += made;
    if (auto written = put(std::string_view(packed_.data(), made)); !written) return written;
    if (flushMode == Z_FINISH ? result == Z_STREAM_END : zlib_.avail_out != 0) return {};
  }
}

Status ZipWriter::writeFile(std::string_view bytes) {
  if (open_ != Open::deflating) return fail("zip: no file entry is open");
  Entry& entry = entries_.back();
  entry.size += bytes.size();
  // zlib counts in 32 bits: feed it in pieces.
  while (!bytes.empty()) {
    // A 3 GiB buffer goes through as three 1 GiB pieces, each within uInt.
    std::string_view piece = bytes.substr(0, 1u << 30);
    entry.crc = crc32(entry.crc, reinterpret_cast<const Bytef*>(piece.data()),
                      static_cast<uInt>(piece.size()));
    if (auto packed = deflateSome(piece, Z_NO_FLUSH); !packed) return packed;
    bytes.remove_prefix(piece.size());
  }
  return {};
}

Status ZipWriter::endFile() {
  if (open_ != Open::deflating) return fail("zip: no file entry is open");
  // Empty input with Z_FINISH drains what deflate still holds and ends the stream.
  if (auto packed = deflateSome({}, Z_FINISH); !packed) return packed;
  open_ = Open::none;
  return writeDescriptor();
}

// zlib is not touched here: the caller's pieces, as given, make up the whole deflated stream.
Status ZipWriter::beginDeflated(const ZipItem& item) {
  if (auto started = startEntry(item, kDeflated, true); !started) return started;
  entries_.back().crc = crc32(0, nullptr, 0);
  open_ = Open::deflated;
  return {};
}

Status ZipWriter::writeDeflated(std::string_view packed, uint32_t crc, uint64_t size) {
  if (open_ != Open::deflated) return fail("zip: no file entry is open");
  // zlib's offsets may be 32-bit (on Windows): a piece holds far less than 2 GiB.
  if (size >= (1u << 30)) return fail("zip: a deflated piece is too large");
  Entry& entry = entries_.back();
  // crc32_combine yields the CRC of the entry so far followed by this piece, from the two CRCs and
  // the piece's length.
  entry.crc = crc32_combine(entry.crc, crc, static_cast<z_off_t>(size));
  entry.size += size;
  entry.packedSize += packed.size();
  return put(packed);
}

Status ZipWriter::endDeflated() {
  if (open_ != Open::deflated) return fail("zip: no file entry is open");
  open_ = Open::none;
  return writeDescriptor();
}

// The copy carries the true length as sizeHint, so a buffer near 4 GiB gets ZIP64 sizes in its
// local header.
Status ZipWriter::addFileBytes(const ZipItem& item, std::string_view bytes) {
  ZipItem sized = item;
  sized.sizeHint = bytes.size();
  if (auto started = beginFile(sized); !started) return started;
  if (auto written = writeFile(bytes); !written) return written;
  return endFile();
}

// Only the caller's sizeHint can ask for ZIP64 here. Reading ends when readSome returns 0.
Status ZipWriter::addFileFrom(const ZipItem& item, int fd) {
  if (auto started = beginFile(item); !started) return started;
  std::string block(kBufferSize, '\0');
  for (;;) {
    auto got = platform::readSome(fd, block.data(), block.size());
    if (!got) return fail("read " + item.name + ": " + got.error().message);
    if (*got == 0) break;
    if (auto written = writeFile(std::string_view(block.data(), *got)); !written) {
      return written;
    }
  }
  return endFile();
}

// One central record per entry, in the order written. start is where the directory begins.
Status ZipWriter::finish() {
  if (open_ != Open::none) return fail("zip: an entry is still open");
  uint64_t start = offset_;
  for (const Entry& entry : entries_) {
    bool bigSize = entry.size >= kMax32 || entry.packedSize >= kMax32;
    bool bigOffset = entry.offset >= kMax32;
    std::string extra;
    // The ZIP64 field holds only the values that overflowed: sizes (uncompressed, then packed),
    // then the offset. A small file at 5 GiB gets a field of length 8.
    if (bigSize || bigOffset) {
      put16(extra, kZip64Field);
      put16(extra, (bigSize ? 16 : 0) + (bigOffset ? 8 : 0));
      if (bigSize) {
        put64(extra, entry.size);
        put64(extra, entry.packedSize);
      }
      if (bigOffset) put64(extra, entry.offset);
    }
    putTimeField(extra, entry.modified);

    auto [time, date] = dosTime(entry.modified);
    std::string record;
    put32(record, kCentralHeader);
    put16(record, kMadeBy);
    // Version 4.5 is needed whenever any ZIP64 field exists, locally or here.
    put16(record, bigSize || bigOffset || entry.zip64Local ? kVersion64 : kVersion);
    put16(record, entry.flags);
    put16(record, entry.method);
    put16(record, time);
    put16(record, date);
    put32(record, entry.crc);
    put32(record, bigSize ? kMax32 : entry.packedSize);
    put32(record, bigSize ? kMax32 : entry.size);
    put16(record, entry.name.size());
    put16(record, extra.size());
    put16(record, 0);  // comment
    put16(record, 0);  // disk
    put16(record, 0);  // internal attributes
    put32(record, externalAttributes(entry.mode));
    put32(record, bigOffset ? kMax32 : entry.offset);
    record += entry.name;
    record += extra;
    if (auto written = put(record); !written) return written;
  }
  uint64_t size = offset_ - start;
  uint64_t count = entries_.size();
  // The classic end record can't hold an entry count of 65535 or more, or a directory size or
  // start at 4 GiB or more.
  bool zip64 = count >= kMax16 || size >= kMax32 || start >= kMax32;
  std::string end;
  if (zip64) {
    // The ZIP64 end record starts here, and the locator that follows points back at it.
    uint64_t at = offset_;
    put32(end, kEnd64);
    // The ZIP64 end record is 56 bytes, less the 12 bytes of signature and this length field.
    put64(end, 44);  // size of the rest of this record
    put16(end, kMadeBy);
    put16(end, kVersion64);
    put32(end, 0);  // this disk
    put32(end, 0);  // disk of the directory
    put64(end, count);
    put64(end, count);
    put64(end, size);
    put64(end, start);
    put32(end, kEnd64Locator);
    put32(end, 0);
    put64(end, at);
    put32(end, 1);  // disks
  }
  put32(end, kEnd);
  put16(end, 0);
  put16(end, 0);
  // Values too large for the classic record are written as all ones, sending readers to the ZIP64
  // record.
  put16(end, count >= kMax16 ? kMax16 : count);
  put16(end, count >= kMax16 ? kMax16 : count);
  put32(end, size >= kMax32 ? kMax32 : size);
  put32(end, start >= kMax32 ? kMax32 : start);
  put16(end, 0);  // comment
  if (auto written = put(end); !written) return written;
  return flush();
}

}  // namespace zuvo
