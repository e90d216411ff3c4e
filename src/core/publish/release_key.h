#pragma once
// The store owner's release signing key on this computer, and what a launcher build carries
// (its platform and version). The key never leaves the process and is never logged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/publish/upload.h"

namespace zuvo {

inline constexpr size_t kLargestKeyFile = 4096;
inline constexpr int64_t kLargestProgramFile = 314'572'800;
inline constexpr const char* kNotAKeyFile = "ไฟล์นี้ไม่ใช่กุญแจเซ็นอัปเดต";

// Base64 seed (blanks around it allowed) -> 64-byte private key, only when its public key is
// the given store key (standard Base64).
Result<std::string> parseReleaseKey(std::string_view bytes, std::string_view storeKey);
// The key file, protected (as ImportReleaseKey writes it) or plain.
Result<std::string> loadReleaseKey(const std::filesystem::path& dataDir, std::string_view storeKey);
// Writes release-key.txt in the protected form, 0600, replacing an earlier one.
Status storeReleaseKey(const std::filesystem::path& dataDir, std::string_view keyText);

struct LauncherBuild {
  std::string platform;  // "mac" or "win"
  std::string version;   // from the build tag
};
// Reads the version tag "ZUVOVER:<version>:END" from the build's program file.
Result<LauncherBuild> buildVersion(const std::filesystem::path& path);

struct PreparedRelease {
  std::string platform;
  std::string version;
  ExtraFields extraFields;  // sig and notes for the finish request
};
// The build's version, the signing key and the notes, checked in that order.
Result<PreparedRelease> prepareRelease(const std::filesystem::path& dataDir,
                                       const std::filesystem::path& path, std::string_view notes,
                                       std::string_view storeKey);

}  // namespace zuvo
