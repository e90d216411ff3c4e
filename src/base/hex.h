#pragma once
// Lower-case hexadecimal text of bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace zuvo {

std::string toHex(const unsigned char* bytes, size_t size);
std::string toHex(std::string_view bytes);
// Exactly `length` characters of "0"-"9" and "a"-"f".
bool isHex(std::string_view text, size_t length);

}  // namespace zuvo
