#pragma once
// Build-time settings, fixed by CMake cache variables.

namespace zuvo::settings {

extern const char* const serverURL;
extern const char* const version;
extern const char* const buildTag;  // "ZUVOVER:" + version + ":END", kept as plain bytes
extern const char* const platform;  // "win" or "mac"

}  // namespace zuvo::settings
