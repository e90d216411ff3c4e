// The automatic approval's slip check: whole pictures of a slip's size only.

#include <gtest/gtest.h>

#include <string>

#include "store/demo/png.h"
#include "store/shop/slip_check.h"

namespace zuvo::store {
namespace {

// Draws a real PNG of the given size, so the reader sees well-formed chunks with correct
// checksums.
std::string drawnPng(int width, int height) {
  Canvas canvas(width, height);
  canvas.gradient({20, 120, 200}, {240, 240, 250});
  return canvas.png();
}

// A JPEG's outline: start, an APP0 segment, a baseline frame header, a scan, the end.
std::string jpegOutline(int width, int height, size_t scanBytes) {
  std::string bytes = "\xff\xd8";
  bytes += std::string("\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  bytes += std::string("\xff\xc0\x00\x0b\x08", 5);
  // The frame header holds the height and then the width, each as two bytes with the high byte
  // first; 1280 gives bytes 5 and 0.
  bytes += static_cast<char>(height >> 8);
  bytes += static_cast<char>(height & 255);
  bytes += static_cast<char>(width >> 8);
  bytes += static_cast<char>(width & 255);
  bytes += std::string("\x01\x01\x11\x00", 4);
  bytes += std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10);
  // The filler bytes stand for scan data; with scanBytes 0 the picture has none, and the table
  // expects it to be refused.
  bytes += std::string(scanBytes, '\x55');
  bytes += "\xff\xd9";
  return bytes;
}

// A picture passes only when readPictureSize reads it whole and isSlipSize accepts its dimensions.
// 320x560 and 720x1280 pass, while 40x40, 2000x60 and 720x20000 are read whole but fail on size.
TEST(SlipCheck, OnlyWholePicturesOfASlipsSizePass) {
  std::string slip = drawnPng(320, 560);
  std::string withTrailer = slip;
  withTrailer += "junk";
  std::string badChecksum = slip;
  // Flipping one bit leaves the length unchanged, so only a checksum can expose the change.
  badChecksum[40] ^= 1;
  struct Case {
    const char* name;
    std::string bytes;
    bool slip;
  };
  const Case cases[] = {
      {"a drawn PNG", slip, true},
      {"a JPEG outline", jpegOutline(720, 1280, 4096), true},
      {"a signature alone", std::string("\x89PNG\r\n\x1a\n\x00", 9), false},
      {"a JPEG signature and noise", std::string("\xff\xd8\xff\xe0", 4) + std::string(5000, 'x'),
       false},
      {"a cut PNG", slip.substr(0, slip.size() / 2), false},
      {"a PNG with bytes after its end", withTrailer, false},
      {"a PNG with a broken checksum", badChecksum, false},
      {"a thumbnail", drawnPng(40, 40), false},
      {"a banner", drawnPng(2000, 60), false},
      {"a JPEG without scan data", jpegOutline(720, 1280, 0), false},
      {"a JPEG of 20000 rows", jpegOutline(720, 20000, 4096), false},
  };
  for (const auto& c : cases) {
    auto size = readPictureSize(c.bytes);
    // The size is empty for unreadable input, so the && yields false without calling isSlipSize.
    EXPECT_EQ(size && isSlipSize(*size), c.slip) << c.name;
  }
  // The drawn slip must also read back with its exact dimensions, not merely pass.
  auto read = readPictureSize(slip);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width, 320);
  EXPECT_EQ(read->height, 560);
}

}  // namespace
}  // namespace zuvo::store
