#pragma once
// The store's disk steps on the shared file helpers: a failure is logged with its detail and
// answered as a server fault.

#include <filesystem>
#include <string_view>

#include "base/files.h"
#include "base/unique_fd.h"
#include "store/failures.h"

namespace zuvo::store {

Result<UniqueFd> openForReading(const std::filesystem::path& path);
// Creates (or empties) a file for writing, mode 0644.
Result<UniqueFd> createFile(const std::filesystem::path& path);
Result<void> writeAll(const UniqueFd& file, std::string_view bytes);
Result<void> syncFile(const UniqueFd& file);
// Writes bytes to a temporary file of its own beside the target, syncs it and renames it over
// the target.
Result<void> writeFileDurably(const std::filesystem::path& target, std::string_view bytes);
Result<void> renameDurably(const std::filesystem::path& from, const std::filesystem::path& to);
Result<void> makeFolder(const std::filesystem::path& folder);
// Removes a file or folder tree; a missing one is fine; failures are only logged.
void removeQuietly(const std::filesystem::path& path);

}  // namespace zuvo::store
