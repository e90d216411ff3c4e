/*
 * Compares dotted version strings part by part as signed 64-bit numbers. splitDots cuts the text
 * at each dot and keeps empty parts. part reads one piece, and Newer walks both lists to the
 * longer one's length, reading missing or unreadable parts as 0. For example, "1.10" against "1.9"
 * compares 10 with 9 and is newer, while "1.0" against "1" is equal and not newer.
 */
#include "release/version.h"

#include <charconv>

namespace zuvo::release {

namespace {

std::vector<std::string> splitDots(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      // Empty text, or text ending in a dot, leaves one empty part, which part reads as 0.
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

int64_t part(const std::vector<std::string>& parts, size_t index) {
  if (index >= parts.size()) return 0;
  std::string_view text = parts[index];
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  // Read the digits with their sign so that the most negative 64-bit number still fits.
  std::string withSign = negative ? "-" + std::string(text) : std::string(text);
  int64_t value = 0;
  auto [end, error] = std::from_chars(withSign.data(), withSign.data() + withSign.size(), value);
  // Digits beyond the 64-bit range make from_chars report result_out_of_range, and the part is
  // then read as 0.
  if (error != std::errc() || end != withSign.data() + withSign.size()) return 0;
  return value;
}

bool Newer(std::string_view a, std::string_view b) {
  auto left = splitDots(a);
  auto right = splitDots(b);
  for (size_t i = 0; i < left.size() || i < right.size(); i++) {
    int64_t x = part(left, i), y = part(right, i);
    if (x != y) return x > y;
  }
  // Equal versions are not newer, so Newer is strict and a version is never newer than itself.
  return false;
}

}  // namespace zuvo::release
