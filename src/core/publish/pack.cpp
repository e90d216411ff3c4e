// Packing builds: the picked file's platform, the archive of a folder or a program, and the
// program named by an archive made by hand.

#include "core/publish/pack.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/zip_names.h"
#include "core/install/unzip.h"
#include "core/publish/parallel_zip.h"
#include "platform/system/files.h"

namespace zuvo {

namespace fs = std::filesystem;

namespace {

// Writes one item that isn't a folder: a link as its target text, a regular file deflated;
// any other kind is left out without a failure. `info` is the item's own (not its link's).
Status addFile(ParallelZip& archive, const fs::path& path, const std::string& name,
               const platform::FileInfo& info);

std::string lastElement(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

ZipItem itemOf(const std::string& name, const platform::FileInfo& info) {
  ZipItem item;
  item.name = name;
  item.mode = info.mode;
  item.modified = info.modified;
  item.sizeHint = info.kind == platform::FileKind::regular ? info.size : 0;
  return item;
}

// The folder's own entry, then its contents depth-first, names in ascending byte order.
Status packFolder(ParallelZip& archive, const fs::path& folder, const std::string& name,
                  const platform::FileInfo& info) {
  if (auto added = archive.addFolder(itemOf(name + "/", info)); !added) return added;
  TRY_ASSIGN(std::vector<std::string> names, platform::listFolder(folder));
  std::sort(names.begin(), names.end());
  for (const std::string& child : names) {
    fs::path path = folder / pathFromUtf8(child);
    TRY_ASSIGN(platform::FileInfo childInfo, platform::pathInfo(path, platform::Follow::no));
    std::string childName = child;
    std::replace(childName.begin(), childName.end(), '\\', '/');
    childName = name + "/" + childName;
    Status packed = childInfo.kind == platform::FileKind::folder
                        ? packFolder(archive, path, childName, childInfo)
                        : addFile(archive, path, childName, childInfo);
    if (!packed) return packed;
  }
  return {};
}

Status addFile(ParallelZip& archive, const fs::path& path, const std::string& name,
               const platform::FileInfo& info) {
  ZipItem item = itemOf(name, info);
  if (info.kind == platform::FileKind::link) {
    TRY_ASSIGN(std::string target, platform::readLink(path));
    return archive.addLink(item, target);
  }
  if (info.kind != platform::FileKind::regular) return {};  // pipes, sockets, devices: left out
  // Without blocking and without following: the item may have been swapped since it was looked at.
  TRY_ASSIGN(UniqueFd file, platform::openForReading(path, platform::Follow::no));
  auto opened = platform::descriptorInfo(file.get());
  if (!opened) return fail("stat " + path.string() + ": " + opened.error().message);
  if (opened->kind != platform::FileKind::regular) return {};
  return archive.addFileFrom(item, file.get());
}

}  // namespace

std::string buildExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t separator = path.find_last_of("/\\");
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return {};
  return asciiLower(path.substr(dot));
}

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
  TRY_ASSIGN(platform::FileInfo info, platform::pathInfo(source, platform::Follow::no));
  std::string text = source.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();  // "Game.app/" is Game.app
  std::string base = lastElement(text);
  auto created = platform::createFile(destination, 0644, platform::Create::truncate,
                                      platform::Access::readWrite);
  if (!created) return fail("create " + destination.string() + ": " + created.error().message);
  UniqueFd file = std::move(*created);
  ZipWriter writer(file.get());
  ParallelZip archive(writer, std::thread::hardware_concurrency());
  Status packed = info.kind == platform::FileKind::folder ? packFolder(archive, source, base, info)
                                                          : addFile(archive, source, base, info);
  if (!packed) return std::unexpected(packed.error());
  if (auto finished = archive.finish(); !finished) return std::unexpected(finished.error());
  TRY_STATUS(platform::closeDescriptor(std::move(file), destination));
  return base;
}

Result<std::string> zipEntry(const fs::path& path) {
  auto entries = archiveEntries(path);
  if (!entries) return fail(kZipUnreadable);
  // Refused here for the reason the store would give: an entry no player's launcher unpacks.
  TRY_ASSIGN(std::vector<std::string> names, installableNames(*entries));
  for (const std::string& name : names) {
    std::string top(zipTopLevel(name));
    std::string folded = asciiLower(top);
    if (folded.ends_with(".app") || folded.ends_with(".exe")) return top;
  }
  return fail(kZipWithoutProgram);
}

}  // namespace zuvo
