#pragma once
// Content sniffing of pictures by the WHATWG MIME Sniffing standard.

#include <string>
#include <string_view>

namespace zuvo {

// The standard's image type pattern matching over the first bytes of a resource: one of
// "image/x-icon", "image/bmp", "image/gif", "image/webp", "image/png", "image/jpeg", or the
// empty text when none matches. (Of the standard's rules for an unknown type only these
// patterns can give an "image/" type, so the others are not needed by the launcher.)
std::string sniffImageType(std::string_view bytes);

}  // namespace zuvo
