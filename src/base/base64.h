#pragma once
// Standard Base64 ("+" and "/", padded, no line breaks), on libsodium.

#include <optional>
#include <string>
#include <string_view>

namespace zuvo {

std::string base64Encode(std::string_view bytes);
// Strict: padding required, nothing else accepted; absent for invalid text.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace zuvo
