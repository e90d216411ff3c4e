#pragma once
// Release signatures: Ed25519 (RFC 8032, no pre-hash, no context) over
// "zuvo-update|" + platform + "|" + version + "|" + lower-case SHA-256 hex.
// Keys and signatures travel as standard Base64 with "=" padding. Safe from any thread.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvo::release {

// Bytes of an Ed25519 seed, the private half of a release key.
inline constexpr size_t seedSize = 32;

// The exact bytes that are signed; the hash is lower-cased.
std::string signedMessage(std::string_view platform, std::string_view version,
                          std::string_view sha256);

// Checks sig over the release's message with the public key given in Base64.
// Fails with "release key missing" when the key text isn't Base64 of 32 bytes.
Status Verify(std::string_view publicKeyBase64, std::string_view platform, std::string_view version,
              std::string_view sha256, std::string_view sig);

// Raw Ed25519 over any message, for the key checks and for the RFC's own vectors.
bool verifyRaw(std::string_view publicKey, std::string_view message, std::string_view signature);
// The 32-byte public key of a 32-byte seed.
Result<std::string> publicKeyOf(std::string_view seed);
// privateKey is the 64-byte form (seed followed by public key); gives the raw 64-byte signature.
Result<std::string> signRaw(std::string_view privateKey, std::string_view message);

// The release signature in standard Base64, as a publisher puts it in the manifest.
Result<std::string> signRelease(std::string_view privateKey, std::string_view platform,
                                std::string_view version, std::string_view sha256);

}  // namespace zuvo::release
