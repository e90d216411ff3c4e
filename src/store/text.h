#pragma once
// Small text rules shared by the routes: trimming, lengths, and the shapes of ids, e-mail
// addresses and versions.

#include <cstdint>
#include <string>
#include <string_view>

namespace zuvo::store {

int64_t nowMillis();
std::string trim(std::string_view text);
std::string asciiLower(std::string_view text);
// Number of code points, or -1 when the text isn't valid UTF-8.
int64_t utf8Length(std::string_view text);
// Valid UTF-8 without control characters other than line breaks and tabs (when allowed).
bool isCleanText(std::string_view text, bool allowLineBreaks);

// 2 to 32 of a-z, 0-9 and "-", the first a letter or digit.
bool isGameId(std::string_view id);
// 1 to 32 of A-Z a-z 0-9 . + -
bool isVersion(std::string_view version);
bool isPlatform(std::string_view platform);
bool isEmail(std::string_view email);
// Lower-case hex of exactly `length` characters.
bool isHex(std::string_view text, size_t length);
// A relative path inside an archive, "/" between parts, no "..", no leading "/".
bool isEntryPath(std::string_view entry);
// Escapes %, _ and \ for a LIKE pattern written with ESCAPE '\'.
std::string likeEscape(std::string_view text);

}  // namespace zuvo::store
