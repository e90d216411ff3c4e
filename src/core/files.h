#pragma once
// Small file helpers with errors as values.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zuvo {

enum class Sync { No, Yes };

Result<std::string> readFile(const std::filesystem::path& path);
// Creates or truncates the file with the mode; with Sync::Yes the bytes reach the disk
// before it returns.
Status writeFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                 Sync sync = Sync::No);
// Writes beside the target ("<name>.tmp"), flushes, then renames over it in one step.
Status replaceFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode);
// The text of errno for messages.
std::string systemError(int code);

}  // namespace zuvo
