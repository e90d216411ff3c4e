// Packing builds: the picked file's platform, the archive of a folder or a program, and the
// program named by an archive made by hand.

#include "core/pack.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace zuvo {

namespace fs = std::filesystem;

namespace {

// Writes one item that isn't a folder: a link as its target text, a regular file deflated;
// any other kind is left out without a failure. `info` is the item's lstat.
Status addFile(ZipWriter& archive, const fs::path& path, const std::string& name,
               const struct stat& info);

// Builds the failure text "<operation> <path>: <system text for code>", such as "open /x/y: "
// followed by the text for the errno value.
std::unexpected<Error> systemFailure(std::string_view operation, const fs::path& path, int code) {
  return fail(std::string(operation) + " " + path.string() + ": " + systemError(code));
}

// Gives the text after the last '/' or '\\': "a/b\\c.exe" gives "c.exe", a name with neither comes
// back whole, and a trailing separator gives "".
std::string lastElement(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Only regular files get a size hint, and the modified time keeps whole seconds only.
ZipItem itemOf(const std::string& name, const struct stat& info) {
  ZipItem item;
  item.name = name;
  item.mode = info.st_mode;
  item.modified = info.st_mtim.tv_sec;
  item.sizeHint = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
  return item;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The folder's own entry, then its contents depth-first, names in ascending byte order.
Status packFolder(ZipWriter& archive, const fs::path& folder, const std::string& name,
                  const struct stat& info) {
  if (auto added = archive.addFolder(itemOf(name + "/", info)); !added) return added;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return systemFailure("open", folder, errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, so errno is cleared first to tell the
    // two apart.
    errno = 0;
    dirent* found = ::readdir(dir.get());
    if (!found) {
      if (errno != 0) return systemFailure("read", folder, errno);
      break;
    }
    std::string child = found->d_name;
    if (child != "." && child != "..") names.push_back(std::move(child));
  }
  // The directory handle is closed before recursing, so a deep tree never holds one open handle
  // per level.
  dir.reset();
  // Sorting makes the archive's order the same whatever order readdir gives.
  std::sort(names.begin(), names.end());
  for (const std::string& child : names) {
    fs::path path = folder / child;
    struct stat childInfo{};
    if (::lstat(path.c_str(), &childInfo) != 0) return systemFailure("lstat", path, errno);
    std::string childName = child;
    // Any backslash in a name becomes '/', the separator of the archive's paths.
    std::replace(childName.begin(), childName.end(), '\\', '/');
    childName = name + "/" + childName;
    Status packed = S_ISDIR(childInfo.st_mode) ? packFolder(archive, path, childName, childInfo)
                                               : addFile(archive, path, childName, childInfo);
    if (!packed) return packed;
  }
  return {};
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

Status addFile(ZipWriter& archive, const fs::path& path, const std::string& name,
               const struct stat& info) {
  ZipItem item = itemOf(name, info);
  if (S_ISLNK(info.st_mode)) {
    // A link's st_size is its target's length; one byte more tells a full buffer from a complete
    // read. For target "lib.so" the buffer is 7, readlink returns 6 and the text is cut to 6.
    std::string target(static_cast<size_t>(std::max<off_t>(info.st_size, 0)) + 1, '\0');
    for (;;) {
      ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
      if (got < 0) return systemFailure("readlink", path, errno);
      if (static_cast<size_t>(got) < target.size()) {
        target.resize(static_cast<size_t>(got));
        break;
      }
      target.resize(target.size() * 2);  // the link changed since it was measured
    }
    return archive.addLink(item, target);
  }
  if (!S_ISREG(info.st_mode)) return {};  // pipes, sockets, devices: left out
  // Without blocking and without following: the item may have been swapped since lstat.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.get() < 0) return systemFailure("open", path, errno);
  struct stat opened{};
  if (::fstat(file.get(), &opened) != 0) return systemFailure("stat", path, errno);
  // The opened item is checked again: what lstat saw as a regular file may now be something else,
  // which is left out as it would have been at lstat.
  if (!S_ISREG(opened.st_mode)) return {};
  return archive.addFileFrom(item, file.get());
}

}  // namespace

std::string buildExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t separator = path.find_last_of("/\\");
  // A dot before the last separator belongs to a folder: "v1.2/Game" gives "", while "Game.EXE"
  // gives ".exe".
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return {};
  return asciiLower(path.substr(dot));
}

// A ".zip" passes with an empty platform; anything but .app, .exe or .zip fails with
// kPickBuildKinds.
Result<std::map<std::string, std::string>> pickedBuild(const std::string& path) {
  std::string extension = buildExtension(path);
  std::string platform;
  if (extension == ".app") {
    platform = "mac";
  } else if (extension == ".exe") {
    platform = "win";
  } else if (extension != ".zip") {
    return fail(kPickBuildKinds);
  }
  return std::map<std::string, std::string>{
      {"path", path}, {"name", lastElement(path)}, {"platform", platform}};
}

Result<std::string> zipBuild(const fs::path& source, const fs::path& destination) {
  struct stat info{};
  if (::lstat(source.c_str(), &info) != 0) return systemFailure("lstat", source, errno);
  std::string text = source.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();  // "Game.app/" is Game.app
  // The archive's top name, which is also the answer: "/home/a/Game.app/" packs as "Game.app".
  std::string base = lastElement(text);
  UniqueFd file(::open(destination.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return systemFailure("create", destination, errno);
  ZipWriter archive(file.get());
  Status packed = S_ISDIR(info.st_mode) ? packFolder(archive, source, base, info)
                                        : addFile(archive, source, base, info);
  if (!packed) return std::unexpected(packed.error());
  if (auto finished = archive.finish(); !finished) return std::unexpected(finished.error());
  // Released from UniqueFd so the close's own result can be checked; a failed close fails the
  // whole build after finish succeeded.
  if (::close(file.release()) != 0) return systemFailure("close", destination, errno);
  return base;
}

// Finds the program a hand-made archive names: the first entry whose top path element ends in
// ".app" or ".exe", in any case.
Result<std::string> zipEntry(const fs::path& path) {
  int code = 0;
  // ArchiveCloser discards the read-only handle on every return.
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!archive) return fail(kZipUnreadable);
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return fail(kZipUnreadable);
  for (zip_int64_t i = 0; i < count; i++) {
    const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw) return fail(kZipUnreadable);
    std::string name = raw;
    // The first path element; an entry with no '/' is its own top, so a lone "Game.exe" counts.
    std::string top = name.substr(0, name.find('/'));
    // Any top element starting with "__MACOSX" is passed over before its ending is checked.
    if (top.starts_with("__MACOSX")) continue;
    std::string folded = asciiLower(top);
    // The name keeps its case: "Game.APP/Contents/x" gives "Game.APP".
    if (folded.ends_with(".app") || folded.ends_with(".exe")) return top;
  }
  return fail(kZipWithoutProgram);
}

}  // namespace zuvo
