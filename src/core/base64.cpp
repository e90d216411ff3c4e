/*
 * Encodes bytes as standard padded Base64 and decodes it back strictly. The decoder's lookup table
 * is built at compile time from the same alphabet, so the two directions agree. Encoding packs
 * each three bytes into a 24-bit number and emits four 6-bit indices; decoding does the reverse,
 * four characters at a time.
 */
#include "core/base64.h"

#include <array>

namespace zuvo {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to -1, which base64Decode treats as invalid; '=' is one of
// them and is handled separately as padding.
constexpr std::array<int, 256> decodeTable() {
  std::array<int, 256> table{};
  for (auto& value : table) value = -1;
  for (int i = 0; i < 64; i++) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63],
            kAlphabet[n & 63]};
  }
  // A one- or two-byte tail is padded with zero bits; e.g. "Ma" (0x4D 0x61) gives n = 0x4D6100,
  // indices 19, 22 and 4, so "TWE=".
  if (size_t rest = bytes.size() - i; rest == 1) {
    unsigned n = at(i) << 16;
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (rest == 2) {
    unsigned n = at(i) << 16 | at(i + 1) << 8;
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  static constexpr auto table = decodeTable();
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; k++) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      // '=' counts as padding only in the third or fourth place of the last group; once padding is
      // seen, any later real character fails, so "QQ=A" is rejected.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        padding++;
        v[k] = 0;
        continue;
      }
      if (padding > 0 || table[c] < 0) return std::nullopt;
      v[k] = table[c];
    }
    unsigned n = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
    out.push_back(static_cast<char>(n >> 16));
    if (padding < 2) out.push_back(static_cast<char>((n >> 8) & 255));
    if (padding < 1) out.push_back(static_cast<char>(n & 255));
  }
  return out;
}

}  // namespace zuvo
