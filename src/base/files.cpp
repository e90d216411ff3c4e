/*
 * Implements the file helpers over the platform layer's descriptor calls, turning each failure
 * into an error value that carries the path. Descriptors live in UniqueFd, so every early return
 * closes them. replaceFile chains writeFile with Sync::yes and renameDurably, so the target holds
 * either its old bytes or the complete new ones.
 */
#include "base/files.h"

#include "platform/system/files.h"

namespace zuvo {

std::string systemError(int code) {
  return platform::errorText(code);
}

Result<std::string> readFile(const std::filesystem::path& path) {
  TRY_ASSIGN(UniqueFd fd, openForReading(path));
  std::string out;
  // Reads in 64 KiB blocks until a read gives 0 bytes, the end of the file; a failed read drops
  // what was gathered.
  char buffer[65536];
  for (;;) {
    auto got = platform::readSome(fd.get(), buffer, sizeof buffer);
    if (!got) return fail("read " + path.string() + ": " + got.error().message);
    if (*got == 0) break;
    out.append(buffer, *got);
  }
  return out;
}

Result<UniqueFd> openForReading(const std::filesystem::path& path) {
  return platform::openForReading(path);
}

Result<UniqueFd> createFile(const std::filesystem::path& path, unsigned mode) {
  return platform::createFile(path, mode, platform::Create::truncate);
}

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = platform::writeSome(fd, bytes.data(), bytes.size());
    if (!written) return fail(wrap("write", written.error()));
    // After a short write the rest stays in view, so the loop writes again from where it stopped.
    bytes.remove_prefix(*written);
  }
  return {};
}

Status syncFile(int fd) {
  if (auto synced = platform::syncDescriptor(fd); !synced)
    return fail("sync: " + synced.error().message);
  return {};
}

Status writeFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                 Sync sync) {
  TRY_ASSIGN(UniqueFd fd, createFile(path, mode));
  if (auto written = writeAll(fd.get(), bytes); !written)
    return fail(wrap(path.string(), written.error()));
  if (sync == Sync::yes) {
    if (auto synced = platform::syncDescriptor(fd.get()); !synced)
      return fail("sync " + path.string() + ": " + synced.error().message);
  }
  // The close goes through the platform call, so its failure becomes the result instead of being
  // ignored the way the destructor ignores it.
  return platform::closeDescriptor(std::move(fd), path);
}

Status renameDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
  TRY_STATUS(platform::renameFile(from, to));
  // The rename is recorded in the folder, so the folder is flushed only after the rename.
  return platform::syncFolder(to.parent_path());
}

Status replaceFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  auto replaced = writeFile(temporary, bytes, mode, Sync::yes);
  if (replaced) replaced = renameDurably(temporary, path);
  // The removal's own failure is ignored, so the error returned is the first one.
  if (!replaced) (void)platform::removeFile(temporary);
  return replaced;
}

}  // namespace zuvo
