#pragma once
// The game-id and version rules, defined once for the launcher, the store and the build's
// version check.

#include <string_view>

namespace zuvo {

// 2 to 32 of "a"-"z", "0"-"9" and "-": the ids every operation on a game accepts.
bool isGameId(std::string_view id);
// 1 to 32 of "A"-"Z", "a"-"z", "0"-"9", ".", "+" and "-", at least one of them a digit: a
// version becomes a file and address name, where ".", ".." or "-" alone can't stand.
bool isVersion(std::string_view version);
bool isVersionCharacter(char c);

// The version rule's parts, for patterns that find a version inside other text.
inline constexpr std::string_view kVersionCharacterClass = "[0-9A-Za-z.+-]";
inline constexpr int kLongestVersion = 32;

}  // namespace zuvo
