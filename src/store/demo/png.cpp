/*
 * Draws into an RGB pixel buffer and encodes it as a PNG. gradient sets every pixel, so it is
 * normally called first. disc, ring and rect then blend over the buffer through blend, which drops
 * any pixel outside the canvas. png() adds the filter byte to each row, deflates the rows with
 * zlib and wraps the result in the IHDR, IDAT and IEND chunks.
 */
#include "store/demo/png.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>

namespace zuvo::store {

// Three bytes per pixel, zero-initialised to black. The product is computed in size_t.
Canvas::Canvas(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height * 3) {}

void Canvas::blend(int x, int y, Color color, double alpha) {
  // Pixels outside the canvas are ignored, so shapes may hang over the edges.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 3];
  // Linear mix with rounding. For under 100, over 200 and alpha 0.25 the result is 125.
  auto mix = [alpha](uint8_t under, uint8_t over) {
    return static_cast<uint8_t>(std::lround(under * (1 - alpha) + over * alpha));
  };
  p[0] = mix(p[0], color.r);
  p[1] = mix(p[1], color.g);
  p[2] = mix(p[2], color.b);
}

void Canvas::gradient(Color top, Color bottom) {
  for (int y = 0; y < height_; y++) {
    for (int x = 0; x < width_; x++) {
      // t is 0 at the top-left and 1 at the bottom-right. On 600x800, the pixel at x=599, y=0 gets
      // t = 149.75/950, about 0.16.
      double t = std::clamp((y + 0.25 * x) / (height_ + 0.25 * width_), 0.0, 1.0);
      uint8_t* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 3];
      // The fractional part is dropped rather than rounded. The difference is computed in int, so
      // a bottom colour darker than the top also works.
      p[0] = static_cast<uint8_t>(top.r + (bottom.r - top.r) * t);
      p[1] = static_cast<uint8_t>(top.g + (bottom.g - top.g) * t);
      p[2] = static_cast<uint8_t>(top.b + (bottom.b - top.b) * t);
    }
  }
}

void Canvas::disc(double cx, double cy, double radius, Color color, double alpha) {
  // The box is padded by one pixel for the soft edge, then clamped to the canvas.
  int x0 = static_cast<int>(cx - radius - 1), x1 = static_cast<int>(cx + radius + 1);
  int y0 = static_cast<int>(cy - radius - 1), y1 = static_cast<int>(cy + radius + 1);
  for (int y = std::max(0, y0); y <= std::min(height_ - 1, y1); y++) {
    for (int x = std::max(0, x0); x <= std::min(width_ - 1, x1); x++) {
      // The distance is measured from the pixel's centre.
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      double edge = std::clamp(radius - d + 0.5, 0.0, 1.0);  // soft edge, one pixel wide
      // For radius 10, a pixel centre at d = 9.7 gets edge 0.8 and so 80% of alpha.
      if (edge > 0) blend(x, y, color, alpha * edge);
    }
  }
}

void Canvas::ring(double cx, double cy, double radius, double thickness, Color color,
                  double alpha) {
  // Only the square around the outer edge of the ring is scanned.
  int reach = static_cast<int>(radius + thickness + 1);
  for (int y = std::max(0, static_cast<int>(cy) - reach);
       y <= std::min(height_ - 1, static_cast<int>(cy) + reach); y++) {
    for (int x = std::max(0, static_cast<int>(cx) - reach);
         x <= std::min(width_ - 1, static_cast<int>(cx) + reach); x++) {
      // d is the distance from the ring's centre line, not from its centre.
      double d = std::fabs(std::hypot(x + 0.5 - cx, y + 0.5 - cy) - radius);
      // For thickness 4, d = 1.5 gives full strength and d = 2.3 gives 0.2.
      double edge = std::clamp(thickness / 2 - d + 0.5, 0.0, 1.0);
      if (edge > 0) blend(x, y, color, alpha * edge);
    }
  }
}

void Canvas::rect(double x, double y, double w, double h, Color color, double alpha) {
  // Corners are truncated to whole pixels and the far edges are exclusive. For y = 656 and h = 144
  // the rows run from 656 to 799.
  for (int py = std::max(0, static_cast<int>(y)); py < std::min(height_, static_cast<int>(y + h));
       py++) {
    for (int px = std::max(0, static_cast<int>(x)); px < std::min(width_, static_cast<int>(x + w));
         px++) {
      blend(px, py, color, alpha);
    }
  }
}

namespace {

// PNG stores its integers most-significant byte first.
void putBigEndian(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

// The length counts only the data, while the CRC covers the type and the data, as PNG requires.
void putChunk(std::string& out, const char* type, const std::string& data) {
  putBigEndian(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  putBigEndian(out, static_cast<uint32_t>(
                        crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

std::string Canvas::png() const {
  std::string raw;
  raw.reserve(static_cast<size_t>(height_) * (width_ * 3 + 1));
  for (int y = 0; y < height_; y++) {
    // Each scanline starts with its filter type byte. Filter 0 leaves the row's bytes unchanged.
    raw.push_back(0);  // no filter
    raw.append(reinterpret_cast<const char*>(&pixels_[static_cast<size_t>(y) * width_ * 3]),
               static_cast<size_t>(width_) * 3);
  }
  // compressBound gives a buffer large enough for the worst case. compress2 then sets packedSize
  // to the real length, which the resize keeps.
  uLongf packedSize = compressBound(raw.size());
  std::string packed(packedSize, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
  packed.resize(packedSize);

  std::string header;
  putBigEndian(header, static_cast<uint32_t>(width_));
  putBigEndian(header, static_cast<uint32_t>(height_));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no filter, no interlace

  // The fixed PNG signature comes before the chunks.
  std::string out = "\x89PNG\r\n\x1A\n";
  putChunk(out, "IHDR", header);
  putChunk(out, "IDAT", packed);
  putChunk(out, "IEND", "");
  return out;
}

}  // namespace zuvo::store
