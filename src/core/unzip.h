#pragma once
// Safe extraction of a game's zip archive into a folder.
//
// Besides the lexical checks on each name, nothing is ever created, changed or written
// through a symbolic link: every folder on an entry's way is opened without following
// links, so an archive can't escape through a link that an earlier entry made.

#include <zip.h>

#include <filesystem>
#include <string>

#include "base/error.h"

namespace zuvo {

inline constexpr const char* kMacBundleExecutables = ".app/Contents/MacOS/";
inline constexpr size_t kLinkTargetLimit = 4096;

// Unpacks every entry in central-directory order. The destination need not exist. On
// failure whatever was unpacked before the failing entry stays; the caller removes it.
Status unzip(const std::filesystem::path& archive, const std::filesystem::path& destination);

// Where one regular file of the archive goes: its folder, already open (reached without
// following links), and the last part of its name.
struct EntryTarget {
  int folder = -1;
  std::string name;
  std::filesystem::path path;  // the whole target, for messages
  std::string entryName;       // the entry's name as the archive gives it
};

// Writes one regular file: creates or truncates it with the permission (an existing file
// keeps its mode) and copies the entry into it; the reader checks CRC-32 and size.
Status writeEntry(zip_t* archive, zip_uint64_t index, const EntryTarget& target,
                  unsigned permission);

}  // namespace zuvo
