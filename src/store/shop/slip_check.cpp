/*
 * Reads the width and height of a PNG, JPEG or WebP picture from its bytes, and bounds the size a
 * payment slip may have. PNG is checked most closely: every chunk's CRC must match, IHDR must come
 * first and IEND must close the file, and the inflated pixel data must be exactly the size the
 * header implies. JPEG must be a run of well-formed segments up to a scan with data after it. WebP
 * must have a RIFF size that matches the byte count. readPictureSize tries the three readers in
 * turn, and isSlipSize is a separate check on its result.
 */
#include "store/shop/slip_check.h"

#include <zlib.h>

#include <cstdint>
#include <string>

namespace zuvo::store {

namespace {

// Bounds used by isSlipSize; largestSide also caps the sizes in a PNG header.
constexpr int smallestSide = 100;
constexpr int largestSide = 10000;
constexpr int64_t mostPixels = 40'000'000;

uint32_t bigEndian32(std::string_view bytes, size_t at) {
  auto b = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
uint32_t bigEndian16(std::string_view bytes, size_t at) {
  auto b = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return b(0) << 8 | b(1);
}
// Reads count bytes with the first byte least significant.
uint32_t littleEndian(std::string_view bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; i--)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Inflates the image data and checks it holds exactly the rows the header promises.
bool pngPixelsComplete(const std::string& compressed, uint32_t width, uint32_t height, int bitDepth,
                       int colourType) {
  int channels = 0;
  switch (colourType) {
    case 0:
      channels = 1;
      break;
    case 2:
      channels = 3;
      break;
    case 3:
      channels = 1;
      break;
    case 4:
      channels = 2;
      break;
    case 6:
      channels = 4;
      break;
    default:
      return false;
  }
  // Row bytes round the bit count up: width 100, RGB (3 channels), depth 8 gives 300 bytes plus
  // one filter byte, so height 200 expects 60200.
  uint64_t rowBytes = (static_cast<uint64_t>(width) * channels * bitDepth + 7) / 8;
  uint64_t expected = (rowBytes + 1) * height;  // one filter byte a row
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  // One 64 KiB buffer is reused for every call to inflate; only the byte count accumulates.
  std::string out(64 * 1024, '\0');
  uint64_t total = 0;
  int status = Z_OK;
  // Inflating stops as soon as more than expected has come out, so oversized data is not inflated
  // in full.
  while (status == Z_OK && total <= expected) {
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    status = inflate(&stream, Z_NO_FLUSH);
    total += out.size() - stream.avail_out;
    // Input running out before the stream's end means the data is cut short; status is then not
    // Z_STREAM_END and the check fails.
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END && total == expected;
}

std::optional<PictureSize> pngSize(std::string_view bytes) {
  if (!bytes.starts_with("\x89PNG\r\n\x1a\n")) return std::nullopt;
  size_t at = 8;
  std::optional<PictureSize> size;
  int bitDepth = 0, colourType = 0;
  std::string pixels;
  bool first = true;
  while (at + 12 <= bytes.size()) {
    uint32_t length = bigEndian32(bytes, at);
    // Each chunk is length, type, data and CRC, 12 bytes besides the data; a length reaching past
    // the end is refused.
    if (length > bytes.size() - at - 12) return std::nullopt;
    std::string_view type = bytes.substr(at + 4, 4);
    std::string_view data = bytes.substr(at + 8, length);
    // The CRC covers the type and the data.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), length + 4);
    if (crc != bigEndian32(bytes, at + 8 + length)) return std::nullopt;
    at += 12 + length;
    // IHDR must be the first chunk and may not appear again.
    if (first != (type == "IHDR")) return std::nullopt;
    first = false;
    if (type == "IHDR") {
      if (length != 13) return std::nullopt;
      uint32_t width = bigEndian32(data, 0), height = bigEndian32(data, 4);
      // Width and height are bounded before the int cast.
      if (width == 0 || height == 0 || width > largestSide || height > largestSide)
        return std::nullopt;
      size = PictureSize{static_cast<int>(width), static_cast<int>(height)};
      bitDepth = static_cast<unsigned char>(data[8]);
      colourType = static_cast<unsigned char>(data[9]);
      if (data[12] != 0) return std::nullopt;  // interlaced slips are not worth reading
    } else if (type == "IDAT") {
      pixels.append(data);
    } else if (type == "IEND") {
      // IEND must end the file, and a header must have been seen.
      if (at != bytes.size() || !size) return std::nullopt;
      if (!pngPixelsComplete(pixels, size->width, size->height, bitDepth, colourType))
        return std::nullopt;
      return size;
    }
  }
  // Bytes that run out before IEND are refused.
  return std::nullopt;
}

// Segments from SOI to the scan, a frame header among them, and the end marker last.
std::optional<PictureSize> jpegSize(std::string_view bytes) {
  // The bytes must start with SOI and end with EOI.
  if (bytes.size() < 4 || !bytes.starts_with("\xff\xd8") || !bytes.ends_with("\xff\xd9")) {
    return std::nullopt;
  }
  size_t at = 2;
  std::optional<PictureSize> size;
  while (at + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xff) return std::nullopt;
    auto marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xff) {
      at++;  // fill byte
      continue;
    }
    // The length counts its own two bytes, so it is at least 2.
    uint32_t length = bigEndian16(bytes, at + 2);
    if (length < 2 || at + 2 + length > bytes.size()) return std::nullopt;
    // Start-of-frame markers are C0 to CF, except the three in that range that are not frame
    // headers.
    bool frame =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      if (length < 8) return std::nullopt;
      // Height sits at offset 5 and width at offset 7 of a frame header; a later frame header
      // replaces an earlier one.
      size = PictureSize{static_cast<int>(bigEndian16(bytes, at + 7)),
                         static_cast<int>(bigEndian16(bytes, at + 5))};
    }
    if (marker == 0xda) {
      // The scan data runs to the end marker; it must hold more than a token amount.
      size_t scan = at + 2 + length;
      if (!size || bytes.size() - scan < 64) return std::nullopt;
      return size;
    }
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<PictureSize> webpSize(std::string_view bytes) {
  if (bytes.size() < 30 || !bytes.starts_with("RIFF") || bytes.substr(8, 4) != "WEBP")
    return std::nullopt;
  // The RIFF size plus its 8-byte header must equal the byte count exactly.
  if (littleEndian(bytes, 4, 4) + 8 != bytes.size()) return std::nullopt;
  std::string_view chunk = bytes.substr(12, 4);
  // The first chunk's payload starts after its 4-byte type and 4-byte size.
  std::string_view data = bytes.substr(20);
  if (chunk == "VP8 " && data.size() >= 10 && data.substr(3, 3) == "\x9d\x01\x2a") {
    // The 14-bit sizes at offsets 6 and 8 are kept; the mask drops the top two bits.
    return PictureSize{static_cast<int>(littleEndian(data, 6, 2) & 0x3fff),
                       static_cast<int>(littleEndian(data, 8, 2) & 0x3fff)};
  }
  if (chunk == "VP8L" && data.size() >= 5 && data[0] == '\x2f') {
    // The 32 bits hold width minus one in bits 0 to 13 and height minus one in bits 14 to 27.
    uint32_t bits = littleEndian(data, 1, 4);
    return PictureSize{static_cast<int>((bits & 0x3fff) + 1),
                       static_cast<int>(((bits >> 14) & 0x3fff) + 1)};
  }
  if (chunk == "VP8X" && data.size() >= 10) {
    // The extended header stores canvas width and height minus one as 24-bit values.
    return PictureSize{static_cast<int>(littleEndian(data, 4, 3) + 1),
                       static_cast<int>(littleEndian(data, 7, 3) + 1)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<PictureSize> readPictureSize(std::string_view bytes) {
  // Each reader refuses bytes without its own signature, so at most one of them can accept.
  if (auto size = pngSize(bytes)) return size;
  if (auto size = jpegSize(bytes)) return size;
  return webpSize(bytes);
}

bool isSlipSize(PictureSize size) {
  // The product is taken in 64 bits: 5000 by 8000 is exactly 40 000 000 and passes, while 10000 by
  // 5000 does not.
  return size.width >= smallestSide && size.height >= smallestSide && size.width <= largestSide &&
         size.height <= largestSide && static_cast<int64_t>(size.width) * size.height <= mostPixels;
}

}  // namespace zuvo::store
