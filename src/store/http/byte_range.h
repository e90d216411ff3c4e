#pragma once
// What a file answer sends for a request's Range and If-Range headers: the whole file, one
// byte range of it, or nothing (416). Only a single range is served; several ranges, a
// malformed header or an If-Range that names another version get the whole file, never a
// broken answer.

#include <cstdint>
#include <string_view>

namespace zuvo::store {

struct ByteSpan {
  enum class Kind { whole, part, unsatisfiable };
  Kind kind = Kind::whole;
  uint64_t first = 0;   // for part: the first byte sent
  uint64_t length = 0;  // for part: how many bytes; for whole: the file's size
};

// `range` and `ifRange` as sent (empty when absent); `etag` the answer's strong entity tag
// with its quotes, empty when the file has none (then If-Range never matches).
ByteSpan chooseSpan(std::string_view range, std::string_view ifRange, std::string_view etag,
                    uint64_t size);

}  // namespace zuvo::store
