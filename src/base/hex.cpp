/*
 * Turns bytes into lower-case hexadecimal, two digits per byte, and checks text of that form.
 */
#include "base/hex.h"

namespace zuvo {

std::string toHex(const unsigned char* bytes, size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; i++) {
    // The high four bits come first: byte 0xA7 gives "a" then "7".
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

std::string toHex(std::string_view bytes) {
  return toHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool isHex(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    // Upper-case digits are refused, so only text that toHex could give passes.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace zuvo
