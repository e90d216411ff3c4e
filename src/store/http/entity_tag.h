#pragma once
// Conditional GET: whether a request's If-None-Match names the answer's entity tag, so that
// 304 Not Modified may stand in for it.

#include <string_view>

namespace zuvo::store {

// `ifNoneMatch` as sent (empty when absent); `etag` the answer's strong tag with its quotes.
// Compared the weak way, as RFC 9110 asks for If-None-Match: W/"x" matches "x" (a proxy that
// compresses may weaken our tags). "*" matches any tag.
bool noneMatchHits(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace zuvo::store
