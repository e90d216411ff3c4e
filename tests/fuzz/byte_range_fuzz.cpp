// libFuzzer target: a file answer's Range, If-Range and If-None-Match headers from outside.
// Whatever they say, a part lies inside the file and is not empty, a whole answer is the
// whole file, an If-Range that doesn't name the answer's tag gets the whole file, and a tag
// always matches itself and "*".
//
// The input is: 8 bytes of the file's size (little-endian), then the Range header, the
// If-Range header and the entity tag, separated by line breaks.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/http/byte_range.h"
#include "store/http/entity_tag.h"

namespace {

// Spaces and tabs around a header's value are not part of it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view nextLine(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t fileSize = 0;
  for (int i = 7; i >= 0; i--) fileSize = (fileSize << 8) | data[i];
  std::string_view rest(reinterpret_cast<const char*>(data) + 8, size - 8);
  std::string_view range = nextLine(rest);
  std::string_view ifRange = nextLine(rest);
  std::string_view etag = nextLine(rest);

  using zuvo::store::ByteSpan;
  ByteSpan span = zuvo::store::chooseSpan(range, ifRange, etag, fileSize);
  switch (span.kind) {
    case ByteSpan::Kind::whole:
      if (span.length != fileSize) std::abort();
      break;
    case ByteSpan::Kind::part:
      if (span.length == 0 || span.first >= fileSize || span.length > fileSize - span.first)
        std::abort();
      break;
    case ByteSpan::Kind::unsatisfiable:
      break;
  }
  // An If-Range naming another version (or any, when the file has no tag) gets the whole.
  std::string_view named = trimmed(ifRange);
  if (!named.empty() && (etag.empty() || named != etag) && span.kind != ByteSpan::Kind::whole)
    std::abort();
  // A tag as we make them ("...", no quote, comma or space inside) matches itself and "*".
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"' &&
      etag.substr(1, etag.size() - 2).find_first_of("\", \t") == std::string_view::npos) {
    if (!zuvo::store::noneMatchHits("*", etag) || !zuvo::store::noneMatchHits(etag, etag))
      std::abort();
  }
  (void)zuvo::store::noneMatchHits(ifRange, etag);
  return 0;
}
