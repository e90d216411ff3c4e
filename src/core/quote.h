#pragma once
// Double-quoted text with quotes, backslashes and unprintable bytes escaped (as %q prints it).

#include <string>
#include <string_view>

namespace zuvo {

std::string quote(std::string_view text);

}  // namespace zuvo
