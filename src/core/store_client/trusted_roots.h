#pragma once
// The certificates (PEM) that the HTTP client trusts as roots, fixed when the launcher is
// built (the CMake setting trustedRoots); empty text: the system's own roots.

#include <string_view>

namespace zuvo {

std::string_view trustedRoots();

}  // namespace zuvo
