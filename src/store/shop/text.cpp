/*
 * Checks the store's own text inputs (platform names, e-mail addresses and archive entry paths)
 * and escapes text for a LIKE pattern. Each function stands alone with no shared state;
 * isEntryPath ends with the shared isCleanText check.
 */
#include "store/shop/text.h"

#include "base/text.h"

namespace zuvo::store {

bool isPlatform(std::string_view platform) {
  return platform == "win" || platform == "mac";
}

bool isEmail(std::string_view email) {
  if (email.size() < 3 || email.size() > 254) return false;
  size_t at = email.find('@');
  if (at == std::string_view::npos || at == 0 ||
      email.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  std::string_view domain = email.substr(at + 1);
  if (domain.size() < 3 || domain.find('.') == std::string_view::npos || domain.front() == '.' ||
      domain.back() == '.') {
    return false;
  }
  for (char c : email) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == '"' || c == '\\' || c == ',' ||
        c == ';') {
      return false;
    }
  }
  return true;
}

bool isEntryPath(std::string_view entry) {
  if (entry.empty() || entry.size() > 255 || entry.front() == '/' || entry.back() == '/') {
    return false;
  }
  if (entry.find('\\') != std::string_view::npos || entry.find(':') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  // Runs while start is at most the size, so the part after the last '/' is checked too; "a//b"
  // yields an empty middle part and fails.
  while (start <= entry.size()) {
    size_t end = entry.find('/', start);
    if (end == std::string_view::npos) end = entry.size();
    std::string_view part = entry.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return isCleanText(entry, false);
}

std::string likeEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The backslash is escaped as well, so it stays literal under ESCAPE '\': "5%_\" becomes
    // "5\%\_\\".
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace zuvo::store
