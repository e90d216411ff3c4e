#pragma once
// Build-time settings, fixed by CMake cache variables.

namespace zuvo::settings {

extern const char* const serverURL;
extern const char* const version;
extern const char* const buildTag;  // "ZUVOVER:" + version + ":END", kept as plain bytes
extern const char* const platform;  // "win" or "mac"
// The store owner's Ed25519 public key in standard Base64: every release must verify with it.
extern const char* const releasePublicKey;

}  // namespace zuvo::settings
