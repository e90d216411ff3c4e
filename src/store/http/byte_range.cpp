#include "store/http/byte_range.h"

#include <charconv>
#include <optional>

namespace zuvo::store {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only, no sign, no overflow.
std::optional<uint64_t> number(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return {};
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

}  // namespace

ByteSpan chooseSpan(std::string_view range, std::string_view ifRange, std::string_view etag,
                    uint64_t size) {
  const ByteSpan whole{ByteSpan::Kind::whole, 0, size};
  range = trimmed(range);
  if (range.empty()) return whole;
  // If-Range holds an entity tag or a date; we send no Last-Modified, so a date never
  // matches, and neither does a weak tag (a strong comparison is required).
  ifRange = trimmed(ifRange);
  if (!ifRange.empty() && (etag.empty() || ifRange != etag)) return whole;

  constexpr std::string_view unit = "bytes=";
  if (range.substr(0, unit.size()) != unit) return whole;
  std::string_view spec = trimmed(range.substr(unit.size()));
  if (spec.find(',') != std::string_view::npos) return whole;  // several ranges
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view from = trimmed(spec.substr(0, dash));
  std::string_view to = trimmed(spec.substr(dash + 1));

  if (from.empty()) {  // "-N": the last N bytes
    auto suffix = number(to);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {ByteSpan::Kind::unsatisfiable, 0, 0};
    uint64_t length = std::min(*suffix, size);
    return {ByteSpan::Kind::part, size - length, length};
  }
  auto first = number(from);
  if (!first) return whole;
  std::optional<uint64_t> last;
  if (!to.empty()) {
    last = number(to);
    if (!last || *last < *first) return whole;
  }
  if (*first >= size) return {ByteSpan::Kind::unsatisfiable, 0, 0};
  uint64_t end = last ? std::min(*last, size - 1) : size - 1;
  return {ByteSpan::Kind::part, *first, end - *first + 1};
}

}  // namespace zuvo::store
