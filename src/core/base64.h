#pragma once
// Standard Base64 ("+" and "/", padded, no line breaks).

#include <optional>
#include <string>
#include <string_view>

namespace zuvo {

std::string base64Encode(std::string_view bytes);
// Strict: empty result for invalid text.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace zuvo
