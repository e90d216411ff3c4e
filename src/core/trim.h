// Text without the ASCII blanks around it (space, tab, line ends, form feed).
#pragma once

#include <string_view>

namespace zuvo {

inline std::string_view trimmed(std::string_view text) {
  const char* blanks = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace zuvo
