/*
 * Wraps POSIX file calls as Result-returning steps, and any failure is reported through
 * serverFault. FileHandle owns one descriptor and closes it when destroyed or when it is assigned
 * over. writeFileDurably chains createFile, writeAll and syncFile on a temporary name, then
 * renameDurably. Readers of the target therefore see either the old contents or the complete new
 * ones.
 */
#include "store/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "store/crypto.h"
#include "store/log.h"

namespace zuvo::store {

namespace fs = std::filesystem;

namespace {

// Reads errno when called, so it must come straight after the failing call.
std::unexpected<ApiError> diskFault(std::string_view what, const fs::path& path) {
  return serverFault(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

FileHandle::~FileHandle() {
  // -1 marks a handle that owns nothing, such as one that has been moved from.
  if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // The self-move check keeps the handle from closing its own descriptor.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<FileHandle> openForReading(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor from leaking into child processes.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return diskFault("open", path);
  return FileHandle(fd);
}

Result<FileHandle> createFile(const fs::path& path) {
  // Truncates an existing file at this path.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return diskFault("create", path);
  return FileHandle(fd);
}

Result<void> writeAll(const FileHandle& file, std::string_view bytes) {
  // write may accept fewer bytes than asked. The rest is sent by the next round. If 10 of 25 bytes
  // are written, the loop continues with 15.
  while (!bytes.empty()) {
    ssize_t written = ::write(file.fd(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return serverFault(std::string("write: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Result<void> syncFile(const FileHandle& file) {
  if (::fsync(file.fd()) != 0) return serverFault(std::string("fsync: ") + std::strerror(errno));
  return {};
}

Result<void> syncFolder(const fs::path& folder) {
  // Syncing the folder makes a rename within it survive a crash.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return diskFault("open folder", folder);
  FileHandle handle(fd);
  return syncFile(handle);
}

Result<void> renameDurably(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return diskFault("rename", from);
  return syncFolder(to.parent_path());
}

Result<void> writeFileDurably(const fs::path& target, std::string_view bytes) {
  // The temporary sits next to the target, so the rename stays on one file system.
  fs::path temporary = target;
  temporary += ".tmp-" + randomHex(6);
  {
    auto file = TRY(createFile(temporary));
    auto written = writeAll(file, bytes);
    if (written) written = syncFile(file);
    if (!written) {
      removeQuietly(temporary);
      return std::unexpected(written.error());
    }
  }
  auto renamed = renameDurably(temporary, target);
  // When the rename fails, the temporary is removed so no stray file is left behind.
  if (!renamed) removeQuietly(temporary);
  return renamed;
}

Result<void> makeFolder(const fs::path& folder) {
  std::error_code error;
  // Folders that already exist are not an error.
  fs::create_directories(folder, error);
  if (error) return serverFault("make folder " + folder.string() + ": " + error.message());
  return {};
}

void removeQuietly(const fs::path& path) {
  std::error_code error;
  // Errors are logged, not returned. A path that does not exist removes nothing and is not an
  // error.
  fs::remove_all(path, error);
  if (error) logLine("remove " + path.string() + ": " + error.message());
}

}  // namespace zuvo::store
