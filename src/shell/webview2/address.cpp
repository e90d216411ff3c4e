/*
 * Recognises addresses on the pages' own origin and turns them into names for the embedded file
 * table, percent-decoding escapes and refusing any that would yield a slash or NUL.
 */
#include "shell/webview2/address.h"

#include <optional>

namespace zuvo::webview {

namespace {

std::optional<int> hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace

bool isAppAddress(std::string_view url) {
  return url.starts_with(kAppOrigin) &&
         (url.size() == kAppOrigin.size() || url[kAppOrigin.size()] == '/');
}

std::string assetPathOf(std::string_view url) {
  if (!isAppAddress(url)) return {};
  std::string_view rest = url.substr(kAppOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return "index.html";
  // Names are looked up in the embedded table, never on disk; decoding only lets a "%20"
  // find its file.
  std::string path;
  for (size_t i = 0; i < rest.size(); i++) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // An escape needs two following characters: a trailing "%4" gives i + 2 == size and yields
    // empty.
    if (i + 2 >= rest.size()) return {};
    auto high = hexDigit(rest[i + 1]), low = hexDigit(rest[i + 2]);
    if (!high || !low) return {};
    char c = static_cast<char>(*high * 16 + *low);
    // "a%20b" gives "a b", while "a%2Fb" gives empty, so an escape never adds a separator or cuts
    // the name short.
    if (c == '/' || c == '\0') return {};
    path += c;
    i += 2;
  }
  return path;
}

}  // namespace zuvo::webview
