#pragma once
// Random secrets, password hashes and constant-time comparison for the store; digests, hex
// and Base64 come from the shared helpers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/hex.h"
#include "base/sha256.h"

namespace zuvo::store {

// `bytes` random bytes as lower-case hex.
std::string randomHex(size_t bytes);
// Argon2id (libsodium's password hashing) in its self-describing text form.
std::optional<std::string> hashPassword(std::string_view password);
bool verifyPassword(const std::string& hash, std::string_view password);

bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace zuvo::store
