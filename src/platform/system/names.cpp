/*
 * Tells whether a name from an archive would mean something else on Windows: forbidden characters,
 * control bytes, a trailing dot or space, or a reserved device name. entryNameAllowed checks each
 * '/'-separated part on Windows builds and allows every name elsewhere.
 */
#include "platform/names.h"

#include <array>

namespace zuvo::platform {

namespace {

char upper(char c) {
  // ASCII only, so bytes of UTF-8 sequences are compared unchanged.
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// Windows reserves the device names whatever follows a dot, and ignores trailing spaces
// before it: "con.txt" and "NUL .log" open the device.
bool reservedDevice(std::string_view part) {
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (auto name : plain) {
    if (sameLetters(stem, name)) return true;
  }
  if (stem.size() == 4 &&
      (sameLetters(stem.substr(0, 3), "COM") || sameLetters(stem.substr(0, 3), "LPT"))) {
    // Only COM1 to COM9 and LPT1 to LPT9: "com0" is an ordinary name, and "lpt10" fails the length
    // test.
    return stem[3] >= '1' && stem[3] <= '9';
  }
  return false;
}

}  // namespace

bool windowsReadsDifferently(std::string_view part) {
  if (part == "." || part == "..") return false;
  for (char c : part) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '\\' || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' ||
        c == '?' || c == '*') {
      return true;
    }
  }
  if (!part.empty() && (part.back() == '.' || part.back() == ' ')) return true;
  return reservedDevice(part);
}

bool entryNameAllowed(std::string_view name) {
#ifdef _WIN32
  size_t start = 0;
  // The <= lets a trailing '/' yield an empty last part, which passes; "a/b" checks "a" then "b".
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    if (windowsReadsDifferently(name.substr(start, slash - start))) return false;
    start = slash + 1;
  }
  return true;
#else
  (void)name;
  return true;
#endif
}

}  // namespace zuvo::platform
