#pragma once
// Disk helpers: durable writes (temporary file, fsync, rename) and an owned descriptor.

#include <filesystem>
#include <string_view>
#include <utility>

#include "store/api_error.h"

namespace zuvo::store {

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

Result<FileHandle> openForReading(const std::filesystem::path& path);
// Creates (or empties) a file for writing, mode 0644.
Result<FileHandle> createFile(const std::filesystem::path& path);
Result<void> writeAll(const FileHandle& file, std::string_view bytes);
// fsync of the file, then of its folder, so a finished rename survives a crash.
Result<void> syncFile(const FileHandle& file);
Result<void> syncFolder(const std::filesystem::path& folder);
// Writes bytes to a temporary file beside the target, syncs it and renames it over the target.
Result<void> writeFileDurably(const std::filesystem::path& target, std::string_view bytes);
Result<void> renameDurably(const std::filesystem::path& from, const std::filesystem::path& to);
Result<void> makeFolder(const std::filesystem::path& folder);
// Removes a file or folder tree; a missing one is fine; failures are only logged.
void removeQuietly(const std::filesystem::path& path);

}  // namespace zuvo::store
