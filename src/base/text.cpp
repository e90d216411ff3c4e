/*
 * Small text helpers. The UTF-8 checks share decodeAt, which reads one code point and moves the
 * index past it, or returns -1 and leaves the index in place.
 */
#include "base/text.h"

#include <chrono>

namespace zuvo {

int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string trim(std::string_view text) {
  // Only ASCII blanks are trimmed; other Unicode spaces stay.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// Decodes one code point at `i`; -1 when the bytes aren't valid UTF-8.
int64_t decodeAt(std::string_view text, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char first = byte(i);
  // An ASCII byte is its own code point, and one byte is consumed.
  if (first < 0x80) return text[i++];
  int extra = 0;
  int64_t point = 0;
  if ((first & 0xE0) == 0xC0) {
    extra = 1;
    point = first & 0x1F;
  } else if ((first & 0xF0) == 0xE0) {
    extra = 2;
    point = first & 0x0F;
  } else if ((first & 0xF8) == 0xF0) {
    extra = 3;
    point = first & 0x07;
  } else {
    return -1;
  }
  // The last continuation byte sits at i + extra, which must lie inside the text.
  if (i + extra >= text.size()) return -1;
  for (int k = 1; k <= extra; k++) {
    if ((byte(i + k) & 0xC0) != 0x80) return -1;
    // For "é", the bytes 0xC3 0xA9: the lead gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  static const int64_t smallest[] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms (0xC0 0x80 decodes to 0, below 0x80), values past U+10FFFF and UTF-16
  // surrogates.
  if (point < smallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    return -1;
  }
  i += extra + 1;
  return point;
}

}  // namespace

int64_t utf8Length(std::string_view text) {
  int64_t count = 0;
  for (size_t i = 0; i < text.size();) {
    // On -1 the index doesn't move, so returning here is what ends the loop.
    if (decodeAt(text, i) < 0) return -1;
    count++;
  }
  return count;
}

bool isCleanText(std::string_view text, bool allowLineBreaks) {
  for (size_t i = 0; i < text.size();) {
    int64_t point = decodeAt(text, i);
    if (point < 0) return false;
    if (point == '\n' || point == '\r' || point == '\t') {
      if (!allowLineBreaks) return false;
      // decodeAt has already moved i past the break.
      continue;
    }
    if (point < 0x20 || point == 0x7F) return false;
  }
  return true;
}

}  // namespace zuvo
