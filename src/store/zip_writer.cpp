/*
 * Writes a zip archive in one pass. Each add writes a local header and the entry's bytes at the
 * running offset_ and keeps the entry in entries_. finish then writes a central directory record
 * for each kept entry, followed by the end record, syncs the file and closes it. offset_ counts
 * every byte written, so headers and the directory can point back to where things lie.
 */
#include "store/zip_writer.h"

#include <zlib.h>

#include <ctime>

namespace zuvo::store {

namespace {

// Little-endian, as zip wants: put32 of 0x04034b50 writes the bytes 50 4B 03 04.
void put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// MS-DOS time and date of now, local time.
std::pair<uint16_t, uint16_t> dosNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Seconds are halved, so 14:37:59 gives (14<<11)|(37<<5)|29 = 29885. The date counts years from
  // 1980, while tm_year counts from 1900.
  auto time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  auto date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                    local.tm_mday);
  return {time, date};
}

constexpr uint16_t versionNeeded = 20;
constexpr uint16_t versionMadeBy = (3 << 8) | 20;  // host Unix, zip 2.0

std::string deflateRaw(std::string_view data) {
  z_stream stream{};
  // Window bits of -15 ask for raw deflate with no zlib header or checksum, the form that zip's
  // method 8 holds.
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound sizes the buffer for the worst case, so one Z_FINISH call ends the stream, and
  // total_out then trims the buffer.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

Result<void> ZipWriter::write(std::string_view bytes) {
  TRY_VOID(writeAll(file_, bytes));
  offset_ += static_cast<uint32_t>(bytes.size());
  return {};
}

Result<void> ZipWriter::add(Entry entry, std::string_view packed) {
  auto [time, date] = dosNow();
  // This is the offset of the local header, which the central directory record points back to.
  entry.offset = offset_;
  std::string header;
  put32(header, 0x04034b50);
  put16(header, versionNeeded);
  put16(header, 0x0800);  // names are UTF-8
  put16(header, entry.method);
  put16(header, time);
  put16(header, date);
  put32(header, entry.crc);
  put32(header, entry.packedSize);
  put32(header, entry.size);
  put16(header, static_cast<uint32_t>(entry.name.size()));
  put16(header, 0);
  header += entry.name;
  TRY_VOID(write(header));
  TRY_VOID(write(packed));
  entries_.push_back(std::move(entry));
  return {};
}

Result<void> ZipWriter::addFolder(const std::string& name) {
  Entry entry;
  entry.name = name;
  // The upper half is a directory with mode 0755, and 0x10 is the MS-DOS directory bit. Size, CRC
  // and method stay 0.
  entry.attributes = (040755u << 16) | 0x10;
  return add(std::move(entry), "");
}

Result<void> ZipWriter::addFile(const std::string& name, std::string_view data, uint32_t mode) {
  Entry entry;
  entry.name = name;
  entry.size = static_cast<uint32_t>(data.size());
  entry.crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  // The upper half is a regular file with the given mode. The MS-DOS read-only bit is set when the
  // owner can't write, so 0644 gives 0 and 0444 gives 1.
  entry.attributes = ((0100000u | mode) << 16) | ((mode & 0200) ? 0 : 0x01);
  std::string packed = deflateRaw(data);
  // Deflated bytes are kept only when strictly smaller; otherwise the data is stored as is, as for
  // an empty file.
  if (packed.size() < data.size()) {
    entry.method = 8;
    entry.packedSize = static_cast<uint32_t>(packed.size());
    return add(std::move(entry), packed);
  }
  entry.packedSize = entry.size;
  return add(std::move(entry), data);
}

Result<void> ZipWriter::finish() {
  auto [time, date] = dosNow();
  uint32_t start = offset_;
  for (const Entry& entry : entries_) {
    std::string record;
    put32(record, 0x02014b50);
    put16(record, versionMadeBy);
    put16(record, versionNeeded);
    put16(record, 0x0800);
    put16(record, entry.method);
    put16(record, time);
    put16(record, date);
    put32(record, entry.crc);
    put32(record, entry.packedSize);
    put32(record, entry.size);
    put16(record, static_cast<uint32_t>(entry.name.size()));
    put16(record, 0);  // extra
    put16(record, 0);  // comment
    put16(record, 0);  // disk
    put16(record, 0);  // internal attributes
    put32(record, entry.attributes);
    put32(record, entry.offset);
    record += entry.name;
    TRY_VOID(write(record));
  }
  uint32_t size = offset_ - start;
  std::string end;
  // The end record holds disk numbers 0, the entry count for this disk and in all, the directory's
  // size and start offset, and no comment.
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<uint32_t>(entries_.size()));
  put16(end, static_cast<uint32_t>(entries_.size()));
  put32(end, size);
  put32(end, start);
  put16(end, 0);
  TRY_VOID(write(end));
  TRY_VOID(syncFile(file_));
  file_ = FileHandle();
  return {};
}

}  // namespace zuvo::store
