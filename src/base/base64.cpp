/*
 * Wraps libsodium's base64 in the standard padded variant and the URL-safe unpadded one; decoding
 * first checks the variant's alphabet, then requires libsodium to consume the whole text.
 */
#include "base/base64.h"

#include <sodium.h>

namespace zuvo {

namespace {

std::string encode(std::string_view bytes, int variant) {
  // The encoded length libsodium gives includes a terminating zero.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

bool isAlphabet(char c, bool urlSafe) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return urlSafe ? (c == '-' || c == '_') : (c == '+' || c == '/');
}

// libsodium's decoder lets some bytes outside the alphabet through (four 0xFF decode), so
// the alphabet is checked here: letters of the variant, then at most two "=" at the end of
// padded text.
bool onlyAlphabet(std::string_view text, int variant) {
  // Any variant but the URL-safe unpadded one is checked as the standard alphabet.
  bool urlSafe = variant == sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  size_t end = text.size();
  // At most two "=" are stripped, so "QQ==" checks only "QQ", while in "Q===" a third "=" remains
  // and fails.
  if (!urlSafe) {
    while (end > 0 && text.size() - end < 2 && text[end - 1] == '=') end--;
  }
  for (size_t i = 0; i < end; i++) {
    if (!isAlphabet(text[i], urlSafe)) return false;
  }
  return true;
}

std::optional<std::string> decode(std::string_view text, int variant) {
  if (!onlyAlphabet(text, variant)) return std::nullopt;
  // Room for unpadded text too: 6 characters give 6 bytes of room for the 4 they decode to.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, and end must reach the text's end, so trailing unparsed text fails.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, variant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::optional<std::string> base64Decode(std::string_view text) {
  // Padded text is always a multiple of four long, so "QQ=" fails here.
  if (text.size() % 4 != 0) return std::nullopt;
  return decode(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64UrlEncode(std::string_view bytes) {
  return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace zuvo
