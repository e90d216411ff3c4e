/*
 * Checks game ids and versions byte by byte against their allowed ASCII sets and lengths.
 */
#include "base/rules.h"

namespace zuvo {

bool isGameId(std::string_view id) {
  if (id.size() < 2 || id.size() > 32) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool isVersion(std::string_view version) {
  if (version.empty() || version.size() > kLongestVersion) return false;
  bool digit = false;
  for (char c : version) {
    if (!isVersionCharacter(c)) return false;
    digit = digit || (c >= '0' && c <= '9');
  }
  // Requiring a digit refuses ".", ".." and "-", while "1.0" or "v2" pass.
  return digit;
}

bool isVersionCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '+' || c == '-';
}

}  // namespace zuvo
