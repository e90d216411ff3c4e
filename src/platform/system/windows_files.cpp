// The file calls on Windows. Descriptors are the C runtime's, each over a Windows handle
// (_open_osfhandle), always in binary mode; paths reach Windows as UTF-16.

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/system/files.h"
#include "platform/system/windows_support.h"

namespace zuvo::platform {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> pathError(std::string_view operation, const fs::path& path,
                                 DWORD code = GetLastError()) {
  return fail(std::string(operation) + " " + path.string() + ": " + windowsErrorText(code));
}

HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Hands a handle to the C runtime as a binary descriptor; the descriptor owns it then.
Result<UniqueFd> descriptorFor(UniqueHandle handle, int flags, const fs::path& path) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags | _O_BINARY);
  if (fd < 0) return fail("open " + path.string() + ": no descriptor left");
  handle.release();
  return UniqueFd(fd);
}

int64_t unixSeconds(FILETIME time) {
  uint64_t ticks = (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000) - 11644473600LL;  // from 1601 to 1970
}

// POSIX-like type and mode from attributes: folders 0755, files 0644 (0444 when read-only),
// links 0777.
FileInfo infoOf(DWORD attributes, uint64_t size, FILETIME written) {
  FileInfo out;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    out.kind = FileKind::link;
    out.mode = 0120777;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    out.kind = FileKind::folder;
    out.mode = 0040755;
  } else {
    out.kind = FileKind::regular;
    out.mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0100444 : 0100644;
    out.size = size;
  }
  out.modified = unixSeconds(written);
  return out;
}

Result<FileInfo> handleInfo(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return fail(windowsErrorText(GetLastError()));
  uint64_t size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return infoOf(info.dwFileAttributes, size, info.ftLastWriteTime);
}

// Opens anything (a folder too) without following a link at the last element when asked.
UniqueHandle openHandle(const fs::path& path, DWORD access, DWORD share, Follow follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (follow == Follow::no) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return UniqueHandle(
      CreateFileW(longPath(path).c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

void closeQuietly(int fd) noexcept {
  _close(fd);
}

std::string errorText(int code) {
  return std::strerror(code);
}

Result<size_t> readSome(int fd, char* into, size_t size) {
  int n = _read(fd, into, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
  if (n < 0) return fail(errorText(errno));
  return static_cast<size_t>(n);
}

Result<size_t> readAt(int fd, char* into, size_t size, uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(handleOf(fd), into, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &got,
                &at)) {
    DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) return size_t{0};
    return fail(windowsErrorText(code));
  }
  return static_cast<size_t>(got);
}

Result<size_t> writeSome(int fd, const char* bytes, size_t size) {
  int n = _write(fd, bytes, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
  if (n < 0) {
    int code = errno;
    Error error;
    error.message = errorText(code);
    if (code == ENOSPC) error.code = kDiskFull;
    return std::unexpected(std::move(error));
  }
  return static_cast<size_t>(n);
}

Status syncDescriptor(int fd) {
  if (!FlushFileBuffers(handleOf(fd))) return fail(windowsErrorText(GetLastError()));
  return {};
}

Status closeDescriptor(UniqueFd fd, const fs::path& path) {
  if (_close(fd.release()) != 0) return fail("close " + path.string() + ": " + errorText(errno));
  return {};
}

Result<FileInfo> descriptorInfo(int fd) {
  return handleInfo(handleOf(fd));
}

Result<UniqueFd> openForReading(const fs::path& path, Follow follow) {
  // Others may read but neither write, rename nor delete it while it is open: what a reader
  // checked stays what it reads (openFilePath relies on it).
  UniqueHandle handle(CreateFileW(
      longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | (follow == Follow::no ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
  if (!handle.valid()) return pathError("open", path);
  if (follow == Follow::no) {
    auto info = handleInfo(handle.get());
    if (info && info->kind == FileKind::link)
      return pathError("open", path, ERROR_CANT_ACCESS_FILE);
  }
  return descriptorFor(std::move(handle), _O_RDONLY, path);
}

Result<UniqueFd> createFile(const fs::path& path, unsigned, Create create, Access access,
                            bool* exists) {
  // Windows keeps no permission bits; the file is never made read-only.
  DWORD rights = GENERIC_WRITE | (access == Access::readWrite ? GENERIC_READ : 0);
  DWORD share = FILE_SHARE_READ;
  if (create == Create::sharedAppend) {
    // Every write lands at the end, whoever else appends; the file stays open to all.
    rights = FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
    share = kShareAll;
  }
  UniqueHandle handle(CreateFileW(longPath(path).c_str(), rights, share, nullptr,
                                  create == Create::fresh      ? CREATE_NEW
                                  : create == Create::truncate ? CREATE_ALWAYS
                                                               : OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) {
    DWORD code = GetLastError();
    if (exists) *exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    return pathError(create == Create::fresh ? "create" : "open", path, code);
  }
  // One writer at a time: starting at the end is enough for appending.
  if (create == Create::append &&
      !SetFilePointerEx(handle.get(), LARGE_INTEGER{}, nullptr, FILE_END))
    return pathError("seek", path, GetLastError());
  return descriptorFor(std::move(handle), access == Access::readWrite ? _O_RDWR : _O_WRONLY, path);
}

Result<FileInfo> pathInfo(const fs::path& path, Follow follow) {
  if (follow == Follow::no) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(longPath(path).c_str(), GetFileExInfoStandard, &data)) {
      return pathError("lstat", path);
    }
    uint64_t size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    return infoOf(data.dwFileAttributes, size, data.ftLastWriteTime);
  }
  UniqueHandle handle = openHandle(path, 0, kShareAll, Follow::yes);
  if (!handle.valid()) return pathError("stat", path);
  auto info = handleInfo(handle.get());
  if (!info) return fail("stat " + path.string() + ": " + info.error().message);
  return info;
}

Status renameFile(const fs::path& from, const fs::path& to) {
  // Write-through: the rename is on the disk when this returns (Windows has no folder flush).
  if (!unlessHeldLong([&] {
        return MoveFileExW(longPath(from).c_str(), longPath(to).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      })) {
    return pathError("rename", from);
  }
  return {};
}

Status removeFile(const fs::path& path) {
  if (!DeleteFileW(longPath(path).c_str())) return pathError("remove", path);
  return {};
}

Status makeFolder(const fs::path& path, unsigned, bool* existed) {
  if (existed) *existed = false;
  if (CreateDirectoryW(longPath(path).c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS && existed) {
    *existed = true;
    return {};
  }
  return pathError("mkdir", path, code);
}

Status removeEmptyFolder(const fs::path& path) {
  if (!RemoveDirectoryW(longPath(path).c_str())) return pathError("rmdir", path);
  return {};
}

// Windows can't flush a folder; renames are written through instead (renameFile).
Status syncFolder(const fs::path&) {
  return {};
}

void syncQuietly(const fs::path& path) {
  UniqueHandle handle = openHandle(path, GENERIC_WRITE, kShareAll, Follow::no);
  if (!handle.valid()) return;
  auto info = handleInfo(handle.get());
  if (info && info->kind == FileKind::regular) FlushFileBuffers(handle.get());
}

namespace {

// The reparse data of a symbolic link (winnt.h leaves it to the driver kit).
struct LinkData {
  ULONG tag;
  USHORT dataLength;
  USHORT reserved;
  USHORT substituteOffset, substituteLength, printOffset, printLength;
  ULONG flags;
  WCHAR buffer[1];
};

}  // namespace

Result<std::string> readLink(const fs::path& path) {
  UniqueHandle handle = openHandle(path, 0, kShareAll, Follow::no);
  if (!handle.valid()) return pathError("readlink", path);
  std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                       static_cast<DWORD>(data.size()), &got, nullptr)) {
    return pathError("readlink", path);
  }
  const auto* link = reinterpret_cast<const LinkData*>(data.data());
  if (link->tag != IO_REPARSE_TAG_SYMLINK)
    return pathError("readlink", path, ERROR_NOT_A_REPARSE_POINT);
  std::wstring_view target(link->buffer + link->printOffset / sizeof(WCHAR),
                           link->printLength / sizeof(WCHAR));
  std::string text = utf8FromWide(target);
  for (char& c : text) {
    if (c == '\\') c = '/';  // archives use "/" between parts
  }
  return text;
}

Status removeEntry(const fs::path& path, DWORD attributes) {
  bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  // A junction or a directory link is removed itself: what it points to is not ours.
  if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found{};
    UniqueFind search(FindFirstFileExW(longPath(path / L"*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0));
    if (!search.valid()) return pathError("open", path);
    do {
      std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      TRY_STATUS(removeEntry(path / found.cFileName, found.dwFileAttributes));
    } while (FindNextFileW(search.get(), &found));
    if (DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) {
      return pathError("read", path, code);
    }
  }
  // Windows refuses to delete a read-only file; games and their tools make such files.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(longPath(path).c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  // RemoveDirectoryW takes a junction away without touching its target; DeleteFileW a
  // file link.
  if (!(folder ? RemoveDirectoryW(longPath(path).c_str()) : DeleteFileW(longPath(path).c_str()))) {
    return pathError("remove", path);
  }
  return {};
}

Status removeTree(const fs::path& path) {
  DWORD attributes = GetFileAttributesW(longPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return pathError("remove", path, code);
  }
  return removeEntry(path, attributes);
}

Result<std::vector<std::string>> listFolder(const fs::path& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(longPath(path / L"*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return pathError("open", path);
  std::vector<std::string> names;
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(utf8FromWide(name));
  } while (FindNextFileW(search, &found));
  DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return pathError("read", path, code);
  return names;
}

int64_t treeSize(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(longPath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return 0;  // a link: its own size
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  }
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(longPath(path / L"*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int64_t total = 0;
  do {
    std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      total += treeSize(path / found.cFileName);
    } else {
      total += static_cast<int64_t>((uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return total;
}

// A folder is held open without delete sharing: neither it nor any folder above it can be
// renamed or removed while it is open, so a path below it stays the way it was checked.
Result<Folder> Folder::open(const fs::path& path) {
  UniqueHandle handle =
      openHandle(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, Follow::yes);
  if (!handle.valid()) return pathError("open", path);
  TRY_ASSIGN(UniqueFd fd, descriptorFor(std::move(handle), _O_RDONLY, path));
  return Folder(std::move(fd), path);
}

Result<Folder> Folder::duplicate() const {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handleOf(handle_.get()), GetCurrentProcess(), &copy, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    return pathError("open", path_);
  }
  TRY_ASSIGN(UniqueFd fd, descriptorFor(UniqueHandle(copy), _O_RDONLY, path_));
  return Folder(std::move(fd), path_);
}

Result<Folder> Folder::child(const std::string& name, bool* throughLink) const {
  fs::path path = path_ / pathFromUtf8Text(name);
  if (!CreateDirectoryW(longPath(path).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return pathError("mkdir", path);
  }
  UniqueHandle handle =
      openHandle(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, Follow::no);
  if (!handle.valid()) return pathError("mkdir", path);
  auto info = handleInfo(handle.get());
  if (!info) return fail("mkdir " + path.string() + ": " + info.error().message);
  if (info->kind == FileKind::link) {
    if (throughLink) *throughLink = true;
    return pathError("mkdir", path, ERROR_CANT_ACCESS_FILE);
  }
  if (info->kind != FileKind::folder) return pathError("mkdir", path, ERROR_ALREADY_EXISTS);
  TRY_ASSIGN(UniqueFd fd, descriptorFor(std::move(handle), _O_RDONLY, path));
  return Folder(std::move(fd), std::move(path));
}

Result<UniqueFd> Folder::createFile(const std::string& name, unsigned, bool* throughLink) const {
  fs::path path = path_ / pathFromUtf8Text(name);
  DWORD attributes = GetFileAttributesW(longPath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (throughLink) *throughLink = true;
    return pathError("open", path, ERROR_CANT_ACCESS_FILE);
  }
  // Unpacked files never keep the read-only attribute: whatever the entry's bits, a plain file.
  UniqueHandle handle(CreateFileW(longPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return pathError("open", path);
  return descriptorFor(std::move(handle), _O_WRONLY, path);
}

Status Folder::makeLink(const std::string& name, const std::string& target) const {
  fs::path path = path_ / pathFromUtf8Text(name);
  std::wstring text = wideFromUtf8(target);
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  // A link to a folder must say so; one made before its target exists is taken as a file's.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  DWORD targetAttributes = GetFileAttributesW(longPath(path_ / text).c_str());
  if (targetAttributes != INVALID_FILE_ATTRIBUTES &&
      (targetAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  if (!CreateSymbolicLinkW(longPath(path).c_str(), text.c_str(), flags))
    return pathError("symlink", path);
  // Believe the link only when it is there: Wine answers success without making one.
  DWORD made = GetFileAttributesW(longPath(path).c_str());
  if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return fail("symlink " + path.string() + ": the link was not made");
  }
  return {};
}

}  // namespace zuvo::platform
