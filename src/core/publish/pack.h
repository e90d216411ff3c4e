#pragma once
// Packing a game build into a zip archive (a folder such as a macOS bundle, or one program
// file), and finding the program that starts the game in an archive made by hand.
// The functions share no state; each runs on whichever thread calls it.

#include <filesystem>
#include <map>
#include <string>

#include "base/error.h"
#include "base/zip_writer.h"

namespace zuvo {

inline constexpr const char* kPickBuildTitle = "เลือกตัวเกม (.app / .exe / .zip)";
inline constexpr const char* kPickBuildKinds = "เลือกได้แค่ไฟล์ .app .exe หรือ .zip";
inline constexpr const char* kZipUnreadable = "เปิดไฟล์ zip ไม่ได้";
inline constexpr const char* kZipWithoutProgram = "ใน zip ต้องมีไฟล์ .app หรือ .exe อยู่ชั้นบนสุด";

// The last path element's extension with its dot, in lower case; looked for only as far
// back as the last "/" or "\". Empty text when there is none.
std::string buildExtension(const std::string& path);

// The picked build for a path that a dialog returned: path, name, platform ("mac", "win",
// or empty text for a zip), or the extension message.
Result<std::map<std::string, std::string>> pickedBuild(const std::string& path);

// Packs a folder or a single file into a new archive at `destination`; gives the entry.
// On failure the partly written destination stays; removing it is the caller's task.
Result<std::string> zipBuild(const std::filesystem::path& source,
                             const std::filesystem::path& destination);

// The first top-level ".app" or ".exe" (any letter case) in central-directory order, names
// read as the launcher unpacks them (base/zip_names.h), "__MACOSX" skipped; its letters as the
// archive has them. Fails with the store's Thai reason when some player's launcher could not
// unpack the archive.
Result<std::string> zipEntry(const std::filesystem::path& archive);

}  // namespace zuvo
