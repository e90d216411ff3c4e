#pragma once
// The page the person's browser shows when the store sends it back to the launcher.

#include <string>
#include <string_view>

namespace zuvo {

// A whole HTML page: a heading and a line, in the launcher's colours and its own Thai font
// (the person's system may have none). Both texts are the launcher's own, not escaped.
std::string browserPage(std::string_view title, std::string_view text);

}  // namespace zuvo
