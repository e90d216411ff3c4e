/*
 * Scans an If-None-Match list token by token for "*" or a quoted tag equal to `etag`, quotes
 * included.
 */
#include "store/http/entity_tag.h"

namespace zuvo::store {

bool noneMatchHits(std::string_view ifNoneMatch, std::string_view etag) {
  if (etag.empty()) return false;
  size_t at = 0;
  while (at < ifNoneMatch.size()) {
    char c = ifNoneMatch[at];
    if (c == ' ' || c == '\t' || c == ',') {
      at++;
      continue;
    }
    if (c == '*') return true;
    // W/"x", "y" against "y": the W/ is skipped, "x" misses, the comma and space are skipped, then
    // "y" hits.
    if (ifNoneMatch.substr(at, 2) == "W/") at += 2;
    if (at >= ifNoneMatch.size() || ifNoneMatch[at] != '"') return false;  // not a list of tags
    size_t close = ifNoneMatch.find('"', at + 1);
    if (close == std::string_view::npos) return false;
    if (ifNoneMatch.substr(at, close + 1 - at) == etag) return true;
    at = close + 1;
  }
  return false;
}

}  // namespace zuvo::store
