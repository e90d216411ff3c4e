/*
 * Streams one zip entry's data to a callback in 256 KiB blocks read with pread at explicit
 * offsets, leaving the descriptor's position untouched. The local header is read first to find
 * where the data starts; stored data is passed on as read, and deflated data goes through a raw
 * zlib stream. Every byte handed on is counted and added to a CRC-32, and both are compared with
 * the directory's values once the entry is fully read. Stopping early through the receiver skips
 * that comparison.
 */
#include "store/shop/zip_entry.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zuvo::store {

namespace {

constexpr size_t kBlock = 256 * 1024;

// Loops because pread may give fewer bytes than asked; it returns short only when the file ends,
// which callers treat as a truncated archive.
Result<size_t> readAt(int fd, char* into, size_t length, uint64_t offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t got = ::pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) return zuvo::fail("zip entry: read");
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// zlib's stream, ended however the reading ends.
class Inflater {
 public:
  // -MAX_WBITS selects raw deflate with no zlib header or trailer, the form zip entries hold.
  // ready_ records whether setup worked, so the destructor ends only a stream that was started.
  Inflater() { ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

Result<void> readZipEntry(int fd, const ZipEntry& entry,
                          const std::function<bool(std::string_view)>& receive) {
  // Flag bit 0 marks encryption; method 0 is stored and method 8 is deflated.
  constexpr uint16_t kEncrypted = 0x0001, kStored = 0, kDeflated = 8;
  if ((entry.flags & kEncrypted) || (entry.method != kStored && entry.method != kDeflated))
    return zuvo::fail("zip entry: encrypted or packed in an unknown way");
  char local[30];
  TRY_ASSIGN(size_t got, readAt(fd, local, sizeof local, entry.offset));
  auto little16 = [&](size_t at) {
    return static_cast<uint64_t>(static_cast<unsigned char>(local[at])) |
           static_cast<uint64_t>(static_cast<unsigned char>(local[at + 1])) << 8;
  };
  if (got != sizeof local || std::string_view(local, 4) != "PK\x03\x04")
    return zuvo::fail("zip entry: no local header");
  // The local name and extra lengths can differ from the directory's, so they come from the local
  // header itself. For example, offset 1000 with a 9-byte name and 4 extra bytes puts the data at
  // 1000 + 30 + 9 + 4 = 1043.
  uint64_t position = entry.offset + 30 + little16(26) + little16(28);

  uint64_t packedLeft = entry.packed, produced = 0;
  uLong crc = crc32(0, nullptr, 0);
  std::vector<char> packed(kBlock), unpacked(kBlock);
  // False when the receiver asked to stop; a failure when the entry's data runs past its size.
  auto give = [&](const char* bytes, size_t length) -> Result<bool> {
    produced += length;
    // Checked before the receiver sees the bytes, so it never gets more than the directory's
    // unpacked size.
    if (produced > entry.unpacked) return zuvo::fail("zip entry: longer than the directory says");
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(length));
    return receive({bytes, length});
  };

  Inflater inflater;
  if (entry.method == kDeflated && !inflater.ready()) return zuvo::fail("zip entry: inflate init");
  // A stored entry has no deflate stream to end, so the finishing loop below never runs for it.
  bool streamEnded = entry.method == kStored;
  while (packedLeft > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(packedLeft, packed.size()));
    TRY_ASSIGN(size_t read, readAt(fd, packed.data(), want, position));
    if (read != want) return zuvo::fail("zip entry: archive ends inside the entry");
    position += read;
    packedLeft -= read;
    if (entry.method == kStored) {
      TRY_ASSIGN(bool more, give(packed.data(), read));
      if (!more) return {};
      continue;
    }
    z_stream& stream = inflater.stream();
    stream.next_in = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_in = static_cast<uInt>(read);
    // Once the deflate stream has ended, any input left in this block is ignored.
    while (stream.avail_in > 0 && !streamEnded) {
      stream.next_out = reinterpret_cast<Bytef*>(unpacked.data());
      stream.avail_out = static_cast<uInt>(unpacked.size());
      int status = inflate(&stream, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
        return zuvo::fail("zip entry: bad deflate data");
      size_t out = unpacked.size() - stream.avail_out;
      // Z_BUF_ERROR that still produced output only means no full progress this round; with no
      // output as well, inflate is stuck, and failing here keeps the loop from spinning.
      if (status == Z_BUF_ERROR && out == 0) return zuvo::fail("zip entry: bad deflate data");
      streamEnded = status == Z_STREAM_END;
      if (out > 0) {
        TRY_ASSIGN(bool more, give(unpacked.data(), out));
        if (!more) return {};
      }
    }
  }
  // Whatever inflate still holds once all input is in.
  while (!streamEnded) {
    z_stream& stream = inflater.stream();
    stream.next_out = reinterpret_cast<Bytef*>(unpacked.data());
    stream.avail_out = static_cast<uInt>(unpacked.size());
    int status = inflate(&stream, Z_FINISH);
    size_t out = unpacked.size() - stream.avail_out;
    if (out > 0) {
      TRY_ASSIGN(bool more, give(unpacked.data(), out));
      if (!more) return {};
    }
    if (status == Z_STREAM_END) break;
    // No output and no stream end after all packed bytes are in means the packed size cut the
    // deflate data short.
    if (out == 0) return zuvo::fail("zip entry: deflate data ends early");
  }
  // Reached only after the whole entry was read, so the CRC covers every byte; a directory saying
  // 100 bytes against 99 produced fails here.
  if (produced != entry.unpacked || crc != entry.crc)
    return zuvo::fail("zip entry: data does not match the directory");
  return {};
}

}  // namespace zuvo::store
