#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuvo {

namespace {

std::unexpected<Error> pathError(std::string_view operation, const std::filesystem::path& path,
                                 int code) {
  return fail(std::string(operation) + " " + path.string() + ": " + systemError(code));
}

}  // namespace

std::string systemError(int code) {
  return std::strerror(code);
}

Result<std::string> readFile(const std::filesystem::path& path) {
  TRY_ASSIGN(UniqueFd fd, openForReading(path));
  std::string out;
  char buffer[65536];
  for (;;) {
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

Result<UniqueFd> openForReading(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return pathError("open", path, errno);
  return fd;
}

Result<UniqueFd> createFile(const std::filesystem::path& path, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return pathError("open", path, errno);
  ::fchmod(fd.get(), mode);  // exactly this mode, whatever the umask or an older file had
  return fd;
}

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write: " + systemError(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status syncFile(int fd) {
  if (::fsync(fd) != 0) return fail("sync: " + systemError(errno));
  return {};
}

Status writeFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                 Sync sync) {
  TRY_ASSIGN(UniqueFd fd, createFile(path, mode));
  if (auto written = writeAll(fd.get(), bytes); !written)
    return fail(wrap(path.string(), written.error()));
  if (sync == Sync::yes && ::fsync(fd.get()) != 0) return pathError("sync", path, errno);
  if (::close(fd.release()) != 0) return pathError("close", path, errno);
  return {};
}

Status renameDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return pathError("rename", from, errno);
  UniqueFd folder(::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return pathError("open folder", to.parent_path(), errno);
  return syncFile(folder.get());
}

Status replaceFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  auto replaced = writeFile(temporary, bytes, mode, Sync::yes);
  if (replaced) replaced = renameDurably(temporary, path);
  if (!replaced) ::unlink(temporary.c_str());
  return replaced;
}

}  // namespace zuvo
