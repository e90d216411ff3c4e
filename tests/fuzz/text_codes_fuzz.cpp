// libFuzzer target: Base64 (both alphabets) and hex text from outside, decoded strictly; what
// decodes must encode back to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/base64.h"
#include "base/hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = zuvo::base64Decode(text); bytes && zuvo::base64Encode(*bytes) != text)
    std::abort();
  if (auto bytes = zuvo::base64UrlDecode(text); bytes && zuvo::base64UrlEncode(*bytes) != text)
    std::abort();
  if (zuvo::isHex(text, text.size()) && text.size() % 2 == 0) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 2)
      bytes.push_back(
          static_cast<char>(std::strtol(std::string(text.substr(i, 2)).c_str(), nullptr, 16)));
    if (zuvo::toHex(bytes) != text) std::abort();
  }
  return 0;
}
