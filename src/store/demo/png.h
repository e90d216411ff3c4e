#pragma once
// A tiny RGB drawing surface and PNG encoder, for the demo store's pictures.

#include <cstdint>
#include <string>
#include <vector>

namespace zuvo::store {

struct Color {
  uint8_t r = 0, g = 0, b = 0;
};

class Canvas {
 public:
  Canvas(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  // Top-to-bottom blend of two colours, with a slight diagonal lean.
  void gradient(Color top, Color bottom);
  // Shapes blended over what is there; alpha from 0 to 1.
  void disc(double cx, double cy, double radius, Color color, double alpha);
  void rect(double x, double y, double w, double h, Color color, double alpha);
  void ring(double cx, double cy, double radius, double thickness, Color color, double alpha);
  std::string png() const;

 private:
  void blend(int x, int y, Color color, double alpha);

  int width_;
  int height_;
  std::vector<uint8_t> pixels_;  // RGB rows
};

}  // namespace zuvo::store
