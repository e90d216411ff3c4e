#pragma once
// Base64 on libsodium: the standard alphabet ("+" and "/", padded, no line breaks) and the
// URL-safe one of web tokens ("-" and "_", unpadded).

#include <optional>
#include <string>
#include <string_view>

namespace zuvo {

std::string base64Encode(std::string_view bytes);
// Strict: padding required, nothing else accepted; absent for invalid text.
std::optional<std::string> base64Decode(std::string_view text);

std::string base64UrlEncode(std::string_view bytes);
// Strict: no padding, nothing else accepted; absent for invalid text.
std::optional<std::string> base64UrlDecode(std::string_view text);

}  // namespace zuvo
