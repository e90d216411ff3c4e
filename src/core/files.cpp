/*
 * Reads, writes and replaces files through POSIX calls. Each failure becomes an Error naming the
 * operation, the path and the system's text for errno. replaceFile builds on writeFile: it writes
 * a synced temporary file, then renames it over the target.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/unique_fd.h"

namespace zuvo {

namespace {

std::unexpected<Error> pathError(std::string_view operation, const std::filesystem::path& path,
                                 int code) {
  return fail(std::string(operation) + " " + path.string() + ": " + systemError(code));
}

}  // namespace

std::string systemError(int code) { return std::strerror(code); }

Result<std::string> readFile(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return pathError("open", path, errno);
  std::string out;
  char buffer[65536];
  for (;;) {
    // Reads to the end in 64 KiB pieces; a read interrupted by a signal is retried rather than
    // reported.
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

Status writeFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                 Sync sync) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return pathError("open", path, errno);
  ::fchmod(fd.get(), mode);  // exactly this mode, whatever the umask or an older file had
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    // write may accept only part of the bytes, so the loop continues from where it stopped.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (sync == Sync::Yes && ::fsync(fd.get()) != 0) return pathError("sync", path, errno);
  // release hands over the descriptor so it is closed exactly once, here, where a failing close
  // can still be reported.
  if (::close(fd.release()) != 0) return pathError("close", path, errno);
  return {};
}

Status replaceFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  if (auto written = writeFile(temporary, bytes, mode, Sync::Yes); !written) return written;
  if (::rename(temporary.c_str(), path.c_str()) != 0) return pathError("rename", temporary, errno);
  // Make the rename itself durable.
  UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // If the folder cannot be opened or synced the call still succeeds, because the rename has
  // already taken place.
  if (folder.get() >= 0) ::fsync(folder.get());
  return {};
}

}  // namespace zuvo
