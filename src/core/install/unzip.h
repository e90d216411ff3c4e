#pragma once
// Safe extraction of a game's zip archive into a folder.
//
// Besides the lexical checks on each name, nothing is ever created, changed or written
// through a symbolic link: every folder on an entry's way is opened without following
// links, so an archive can't escape through a link that an earlier entry made.

#include <filesystem>
#include <string>

#include "base/error.h"

namespace zuvo {

// Unpacks every entry in central-directory order. The destination need not exist. On
// failure whatever was unpacked before the failing entry stays; the caller removes it.
Status unzip(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace zuvo
