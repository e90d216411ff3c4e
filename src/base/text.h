#pragma once
// Text helpers shared by the launcher and the store: trimming, ASCII lower-casing, UTF-8
// checks, and the clock in milliseconds.

#include <cstdint>
#include <string>
#include <string_view>

namespace zuvo {

// Without leading and trailing spaces, tabs and line breaks.
std::string trim(std::string_view text);
// "A"-"Z" lowered; every other byte (UTF-8 included) unchanged.
std::string asciiLower(std::string_view text);
// Number of code points, or -1 when the text isn't valid UTF-8.
int64_t utf8Length(std::string_view text);
// Valid UTF-8 without control characters other than line breaks and tabs (when allowed).
bool isCleanText(std::string_view text, bool allowLineBreaks);
// Milliseconds since 1970-01-01 UTC.
int64_t nowMillis();

}  // namespace zuvo
