#pragma once
// File helpers with errors as values: whole-file reads and writes, the write-all loop and
// the durable replace (temporary file, flush, rename, flush of the folder).

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace zuvo {

enum class Sync { no, yes };

Result<std::string> readFile(const std::filesystem::path& path);
Result<UniqueFd> openForReading(const std::filesystem::path& path);
// Creates or truncates the file with exactly this mode, whatever the umask.
Result<UniqueFd> createFile(const std::filesystem::path& path, unsigned mode);
// Writes every byte, going on after short writes and interruptions.
Status writeAll(int fd, std::string_view bytes);
// Creates or truncates the file with the mode; with Sync::yes the bytes reach the disk
// before it returns.
Status writeFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                 Sync sync = Sync::no);
// Flushes the file's bytes to the disk.
Status syncFile(int fd);
// Renames and then flushes the target's folder, so the rename survives a crash.
Status renameDurably(const std::filesystem::path& from, const std::filesystem::path& to);
// Writes beside the target ("<name>.tmp"), flushes, then renames over it in one step; the
// temporary file is removed when any step fails.
Status replaceFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode);
// The text of errno for messages.
std::string systemError(int code);

// A path from UTF-8 text. std::filesystem reads narrow text in the system's code page on
// Windows; the launcher's text is UTF-8 everywhere.
inline std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
// The path as UTF-8 text, the way back from pathFromUtf8.
inline std::string utf8FromPath(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace zuvo
