#pragma once
// The file, folder and clock calls that base/ and core/ build on, one implementation per
// system (posix_*.cpp, windows_*.cpp). Paths are UTF-8 in std::filesystem::path; an open file
// is a descriptor owned by UniqueFd on every system. Every function may be called from any
// thread. Failures read "<operation> <path>: <system's text>".

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace zuvo::platform {

// Error::code of a failure because the disk (or the person's quota) is full, whatever the
// call: the caller can tell the person about room instead of showing the system's text.
inline constexpr const char* kDiskFull = "disk-full";

enum class FileKind { regular, folder, link, other };

struct FileInfo {
  FileKind kind = FileKind::other;
  uint64_t size = 0;     // a link's own size (its target's length)
  unsigned mode = 0;     // POSIX type and permission bits; made up from attributes on Windows
  int64_t modified = 0;  // seconds since 1970, UTC
};

// Descriptors. Their failures carry the system's text alone: the caller names the file.
Result<size_t> readSome(int fd, char* into, size_t size);  // 0 at the end
Result<size_t> readAt(int fd, char* into, size_t size, uint64_t offset);
Result<size_t> writeSome(int fd, const char* bytes, size_t size);
Status syncDescriptor(int fd);
// Closes and reports what the close found (a late write failure on some systems).
Status closeDescriptor(UniqueFd fd, const std::filesystem::path& path);
Result<FileInfo> descriptorInfo(int fd);

// Paths. Follow::no never goes through a link at the last element: it fails instead.
enum class Follow { no, yes };
// fresh: fails with `exists` set when the name is taken; append: keeps what the file holds
// and writes after it (made when missing); sharedAppend: the same, for a file several
// processes append to at once (a log), which others may read, rename or remove meanwhile.
enum class Create { truncate, fresh, append, sharedAppend };
enum class Access { write, readWrite };

Result<UniqueFd> openForReading(const std::filesystem::path& path, Follow follow = Follow::yes);
// Creates the file with exactly this mode, whatever the umask (Windows: read-only never).
Result<UniqueFd> createFile(const std::filesystem::path& path, unsigned mode, Create create,
                            Access access = Access::write, bool* exists = nullptr);
Result<FileInfo> pathInfo(const std::filesystem::path& path, Follow follow);
Status renameFile(const std::filesystem::path& from, const std::filesystem::path& to);
Status removeFile(const std::filesystem::path& path);
// Makes one folder; `existed` is set when it was there already (then not a failure).
Status makeFolder(const std::filesystem::path& path, unsigned mode, bool* existed = nullptr);
Status removeEmptyFolder(const std::filesystem::path& path);
// A file or a folder with everything in it; nothing there is no failure. Never goes
// through a link (a junction inside is removed, not what it points to); read-only files go
// too. Stops at the first thing it can't remove.
Status removeTree(const std::filesystem::path& path);
Status syncFolder(const std::filesystem::path& path);
// Flushes a file or a folder (never through a link); failures are ignored.
void syncQuietly(const std::filesystem::path& path);
Result<std::string> readLink(const std::filesystem::path& path);
// The names in a folder without "." and "..", in the order the system gives them.
Result<std::vector<std::string>> listFolder(const std::filesystem::path& path);
// Bytes of everything below a folder, links by their own size, never following one;
// what can't be read is skipped.
int64_t treeSize(const std::filesystem::path& path);

// The local time of a moment for log lines and zip times; nothing when the system can't say.
std::optional<std::tm> localTime(std::time_t moment);

// A folder opened below a destination, for writing an archive's entries without ever
// following a link that an earlier entry (or anyone else) put on the way.
class Folder {
 public:
  // The destination itself (links on its own path are followed: it is the person's choice).
  static Result<Folder> open(const std::filesystem::path& path);
  // The child folder, made (0755) when missing. `throughLink` is set when the name is a link.
  Result<Folder> child(const std::string& name, bool* throughLink) const;
  // A new or truncated file in this folder with the mode, never through a link.
  Result<UniqueFd> createFile(const std::string& name, unsigned mode, bool* throughLink) const;
  // A symbolic link `name` → `target`. Fails where the system does not allow one.
  Status makeLink(const std::string& name, const std::string& target) const;
  Result<Folder> duplicate() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  Folder(UniqueFd handle, std::filesystem::path path)
      : handle_(std::move(handle)), path_(std::move(path)) {}
  UniqueFd handle_;  // the open folder (a descriptor; on Windows one over the folder's handle)
  std::filesystem::path path_;
};

// The system's text for an error number of the C library.
std::string errorText(int code);

}  // namespace zuvo::platform
