/*
 * Helpers for admitting devshell requests: making the per-start secret, comparing a given secret
 * with it, pulling one cookie out of a Cookie header and recognising loopback addresses.
 */
#include "shell/devshell/access.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "base/hex.h"

namespace zuvo::devshell {

Result<std::string> makeSecret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("no random bytes for the secret");
  return toHex(bytes, sizeof bytes);
}

bool sameSecret(std::string_view given, std::string_view secret) {
  // An empty secret admits nothing, even an empty given text. Unequal lengths return before any
  // bytes are compared.
  if (given.size() != secret.size() || secret.empty()) return false;
  return CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

std::string_view cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    // Pairs are split at ';' and their leading spaces trimmed. For "a=1; b=2" and name "b", the
    // second pass sees "b=2" and returns "2".
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos || pair.substr(0, equals) != name) continue;
    std::string_view value = pair.substr(equals + 1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return value;
  }
  return {};
}

bool isLoopback(std::string_view address) {
  if (address.starts_with("::ffff:")) address.remove_prefix(7);
  return address.starts_with("127.") || address == "::1";
}

}  // namespace zuvo::devshell
