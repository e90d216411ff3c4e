// The file calls on POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/system/files.h"

namespace zuvo::platform {

namespace fs = std::filesystem;

namespace {

// The system's text, marked when the disk is full.
std::unexpected<Error> systemError(std::string text, int code) {
  Error error;
  error.message = std::move(text);
  // EDQUOT counts as a full disk too, so a caller shows one message for both a full disk and an
  // exhausted quota.
  if (code == ENOSPC || code == EDQUOT) error.code = kDiskFull;
  return std::unexpected(std::move(error));
}

std::unexpected<Error> pathError(std::string_view operation, const fs::path& path, int code) {
  return systemError(std::string(operation) + " " + path.string() + ": " + errorText(code), code);
}

FileInfo infoOf(const struct stat& info) {
  FileInfo out;
  if (S_ISREG(info.st_mode))
    out.kind = FileKind::regular;
  else if (S_ISDIR(info.st_mode))
    out.kind = FileKind::folder;
  else if (S_ISLNK(info.st_mode))
    out.kind = FileKind::link;
  // A negative st_size is taken as 0 so it can't wrap to a huge unsigned size.
  out.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  // st_mode keeps the type bits as well as the permissions, e.g. 0100644 for a plain file.
  out.mode = info.st_mode;
  out.modified = info.st_mtim.tv_sec;
  return out;
}

bool isLinkAt(int folder, const std::string& name) {
  struct stat info {};
  // Looks at the name itself without following it; a failed fstatat counts as no link.
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

void closeQuietly(int fd) noexcept {
  ::close(fd);
}

std::string errorText(int code) {
  return std::strerror(code);
}

Result<size_t> readSome(int fd, char* into, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, into, size);
    if (n >= 0) return static_cast<size_t>(n);
    // A signal before any byte arrived retries the read; other failures carry only the system's
    // text, with no disk-full code.
    if (errno != EINTR) return fail(errorText(errno));
  }
}

Result<size_t> readAt(int fd, char* into, size_t size, uint64_t offset) {
  for (;;) {
    ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(errorText(errno));
  }
}

Result<size_t> writeSome(int fd, const char* bytes, size_t size) {
  for (;;) {
    ssize_t n = ::write(fd, bytes, size);
    if (n >= 0) return static_cast<size_t>(n);
    // Unlike the reads, a failed write goes through systemError so ENOSPC and EDQUOT are marked
    // kDiskFull.
    if (errno != EINTR) return systemError(errorText(errno), errno);
  }
}

Status syncDescriptor(int fd) {
  if (::fsync(fd) != 0) return systemError(errorText(errno), errno);
  return {};
}

Status closeDescriptor(UniqueFd fd, const fs::path& path) {
  // release() hands the number over first so UniqueFd never closes it a second time, even when
  // close fails.
  if (::close(fd.release()) != 0) return pathError("close", path, errno);
  return {};
}

Result<FileInfo> descriptorInfo(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errorText(errno));
  return infoOf(info);
}

Result<UniqueFd> openForReading(const fs::path& path, Follow follow) {
  // Without blocking: a pipe put in a file's place must not hang the reader.
  int flags = O_RDONLY | O_CLOEXEC;
  if (follow == Follow::no) flags |= O_NOFOLLOW | O_NONBLOCK;
  UniqueFd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return pathError("open", path, errno);
  // Clears O_NONBLOCK once the open is done, so later reads of the file block as usual.
  if (follow == Follow::no) ::fcntl(fd.get(), F_SETFL, O_RDONLY);
  return fd;
}

Result<UniqueFd> createFile(const fs::path& path, unsigned mode, Create create, Access access,
                            bool* exists) {
  int flags = (access == Access::write ? O_WRONLY : O_RDWR) | O_CREAT | O_CLOEXEC;
  bool append = create == Create::append || create == Create::sharedAppend;
  // fresh adds O_EXCL so the open fails with EEXIST when the name is taken; both append kinds use
  // O_APPEND so every write goes to the current end; truncate empties an existing file.
  flags |= create == Create::fresh ? O_EXCL : append ? O_APPEND : O_TRUNC;
  UniqueFd fd(::open(path.c_str(), flags, mode));
  if (fd.get() < 0) {
    if (exists) *exists = errno == EEXIST;
    return pathError(create == Create::fresh ? "create" : "open", path, errno);
  }
  ::fchmod(fd.get(), mode);  // exactly this mode, whatever the umask or an older file had
  return fd;
}

Result<FileInfo> pathInfo(const fs::path& path, Follow follow) {
  struct stat info {};
  int got = follow == Follow::yes ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (got != 0) return pathError(follow == Follow::yes ? "stat" : "lstat", path, errno);
  return infoOf(info);
}

Status renameFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return pathError("rename", from, errno);
  return {};
}

Status removeFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return pathError("remove", path, errno);
  return {};
}

Status makeFolder(const fs::path& path, unsigned mode, bool* existed) {
  if (existed) *existed = false;
  if (::mkdir(path.c_str(), mode) == 0) return {};
  // EEXIST passes only when the caller asked through existed; without it an existing entry is a
  // failure like any other.
  if (errno == EEXIST && existed) {
    *existed = true;
    return {};
  }
  return pathError("mkdir", path, errno);
}

Status removeTree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);  // takes a symbolic link away, never what it points to
  // A missing path gives no error code, so removing nothing succeeds.
  if (ec) return fail("remove " + path.string() + ": " + ec.message());
  return {};
}

Status removeEmptyFolder(const fs::path& path) {
  if (::rmdir(path.c_str()) != 0) return pathError("rmdir", path, errno);
  return {};
}

Status syncFolder(const fs::path& path) {
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return pathError("open folder", path, errno);
  return syncDescriptor(folder.get());
}

void syncQuietly(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  // O_NONBLOCK keeps a FIFO put at the path after the lstat from blocking the open, and O_NOFOLLOW
  // refuses a link put there; sockets, devices, FIFOs and links are never flushed.
  int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  if (S_ISDIR(info.st_mode))
    flags |= O_DIRECTORY;
  else if (!S_ISREG(info.st_mode))
    return;
  UniqueFd fd(::open(path.c_str(), flags));
  if (fd.get() >= 0) ::fsync(fd.get());
}

Result<std::string> readLink(const fs::path& path) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
    if (got < 0) return pathError("readlink", path, errno);
    // readlink does not say when it cut the target short, so a result that fills the buffer is
    // read again with twice the room: a 300-byte target gives 256 first, then 300 from 512.
    if (static_cast<size_t>(got) < target.size()) {
      target.resize(static_cast<size_t>(got));
      return target;
    }
    target.resize(target.size() * 2);  // longer than the room: read again with more
  }
}

namespace {
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Listing = std::unique_ptr<DIR, DirCloser>;
}  // namespace

Result<std::vector<std::string>> listFolder(const fs::path& path) {
  Listing dir(::opendir(path.c_str()));
  if (!dir) return pathError("open", path, errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; errno set to 0 beforehand tells them
    // apart.
    errno = 0;
    dirent* found = ::readdir(dir.get());
    if (!found) {
      if (errno != 0) return pathError("read", path, errno);
      break;
    }
    std::string name = found->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return names;
}

namespace {
// Takes the descriptor.
int64_t sizeBelow(int folder) {
  // On success the listing owns folder and closes it with closedir; on failure it is closed here,
  // so callers never close it themselves.
  Listing listing(::fdopendir(folder));
  if (!listing) {
    ::close(folder);
    return 0;
  }
  int64_t total = 0;
  while (dirent* item = ::readdir(listing.get())) {
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // With AT_SYMLINK_NOFOLLOW a link is counted by its own size, and an entry that vanished or
    // can't be read is skipped.
    if (::fstatat(::dirfd(listing.get()), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      // Opened relative to this folder with O_NOFOLLOW, so a folder swapped for a link between the
      // fstatat and the open is not entered.
      int below = ::openat(::dirfd(listing.get()), item->d_name,
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (below >= 0) total += sizeBelow(below);
      continue;
    }
    total += info.st_size;
  }
  return total;
}
}  // namespace

int64_t treeSize(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  // lstat: a link given as the path is measured by its own size, never its target's.
  if (!S_ISDIR(info.st_mode)) return info.st_size;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  return sizeBelow(fd);
}

Result<Folder> Folder::open(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return pathError("open", path, errno);
  return Folder(std::move(fd), path);
}

Result<Folder> Folder::duplicate() const {
  // A second descriptor on the same open folder, so the copy keeps pointing at it even if the path
  // is renamed.
  UniqueFd fd(::fcntl(handle_.get(), F_DUPFD_CLOEXEC, 0));
  if (fd.get() < 0) return pathError("open", path_, errno);
  return Folder(std::move(fd), path_);
}

Result<Folder> Folder::child(const std::string& name, bool* throughLink) const {
  fs::path path = path_ / name;
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int next = ::openat(handle_.get(), name.c_str(), flags);
  // Only a missing name is created; EEXIST from mkdirat is accepted since another writer may make
  // it between the two calls, and the reopen still refuses a link.
  if (next < 0 && errno == ENOENT) {
    if (::mkdirat(handle_.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
      return pathError("mkdir", path, errno);
    }
    next = ::openat(handle_.get(), name.c_str(), flags);
  }
  if (next < 0) {
    // errno is saved first because isLinkAt's fstatat can overwrite it; throughLink then tells the
    // caller whether a link at the name is why the open failed.
    int code = errno;
    if (throughLink) *throughLink = isLinkAt(handle_.get(), name);
    return pathError("mkdir", path, code);
  }
  return Folder(UniqueFd(next), std::move(path));
}

Result<UniqueFd> Folder::createFile(const std::string& name, unsigned mode,
                                    bool* throughLink) const {
  // O_NOFOLLOW refuses a link already at the name, so the entry's bytes never land in the link's
  // target; O_TRUNC empties an existing plain file.
  UniqueFd out(::openat(handle_.get(), name.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.get() < 0) {
    int code = errno;
    if (throughLink) *throughLink = isLinkAt(handle_.get(), name);
    return pathError("open", path_ / name, code);
  }
  return out;
}

Status Folder::makeLink(const std::string& name, const std::string& target) const {
  if (::symlinkat(target.c_str(), handle_.get(), name.c_str()) != 0) {
    return pathError("symlink", path_ / name, errno);
  }
  return {};
}

}  // namespace zuvo::platform
