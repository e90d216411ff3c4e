/*
 * Matches the first bytes of a resource against a table of masked byte patterns and gives the type
 * of the first pattern that matches. Both the pattern byte and the input byte are ANDed with the
 * mask byte before they are compared, so a zero mask byte lets any input byte through.
 */
#include "base/picture_type.h"

namespace zuvo {

namespace {

struct Pattern {
  std::string_view bytes;
  std::string_view mask;  // 0xFF: must match; 0x00: any byte
  const char* type;
};

using namespace std::string_view_literals;

// The image type pattern table, in the standard's order.
constexpr Pattern kImagePatterns[] = {
    {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
    {"BM"sv, "\xFF\xFF"sv, "image/bmp"},
    {"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, "image/jpeg"},
};

bool matches(std::string_view input, const Pattern& pattern) {
  // Input shorter than the pattern never matches, so empty input gives the empty text.
  if (input.size() < pattern.bytes.size()) return false;
  for (size_t i = 0; i < pattern.bytes.size(); i++) {
    auto mask = static_cast<unsigned char>(pattern.mask[i]);
    if ((static_cast<unsigned char>(input[i]) & mask) !=
        (static_cast<unsigned char>(pattern.bytes[i]) & mask)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string sniffImageType(std::string_view bytes) {
  // The first match wins, so the order of the table decides.
  for (const auto& pattern : kImagePatterns) {
    if (matches(bytes, pattern)) return pattern.type;
  }
  return {};
}

}  // namespace zuvo
