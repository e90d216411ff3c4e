#pragma once
// Double-quoted text with quotes, backslashes, invalid UTF-8 and characters that print
// nothing or rearrange the text (controls, separators, direction overrides) escaped, as %q
// prints it.

#include <string>
#include <string_view>

namespace zuvo {

std::string quote(std::string_view text);

}  // namespace zuvo
