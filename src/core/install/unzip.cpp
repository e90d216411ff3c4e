// Archive extraction over libzip.

#include "core/install/unzip.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/zip_writer.h"
#include "core/install/archive_links.h"
#include "core/install/write_pool.h"
#include "core/install/zip_view.h"
#include "core/quote.h"
#include "platform/names.h"
#include "platform/system/files.h"

namespace zuvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMacBundleExecutables = ".app/Contents/MacOS/";
constexpr size_t kLinkTargetLimit = 4096;

// One regular file of the archive, already created and open for writing.
struct EntryTarget {
  std::filesystem::path path;  // the whole target, for messages
  std::string entryName;       // the entry's name as the archive gives it
};

constexpr size_t kCopyBuffer = 256 * 1024;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryFile = std::unique_ptr<zip_file_t, EntryCloser>;

std::unexpected<Error> badPath(std::string_view name) {
  return fail("bad path " + quote(name));
}
std::unexpected<Error> badLink(std::string_view name) {
  return fail("bad link " + quote(name));
}

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    parts.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Appends the parts of `relative` to `parts`, dropping "." and empty parts and resolving
// ".." lexically (".." at the root stays at the root).
void appendClean(std::vector<std::string>& parts, std::string_view relative) {
  for (auto& part : split(relative)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
}

// The destination joined with `relative` and cleaned, as parts below the destination; none
// when the cleaned path is neither the destination nor inside it.
std::optional<std::vector<std::string>> below(const std::vector<std::string>& destination,
                                              std::string_view relative) {
  std::vector<std::string> parts = destination;
  appendClean(parts, relative);
  if (parts.size() < destination.size()) return std::nullopt;
  for (size_t i = 0; i < destination.size(); i++) {
    if (parts[i] != destination[i]) return std::nullopt;
  }
  return std::vector<std::string>(parts.begin() + static_cast<ptrdiff_t>(destination.size()),
                                  parts.end());
}

std::string joinParts(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; i++) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// Opens the folders parts[0..count) below the destination one by one, making the missing
// ones (0755) and never following a symbolic link: an entry whose way passes through a
// link is refused as a bad path.
Result<platform::Folder> openFolders(const platform::Folder& destination,
                                     const std::vector<std::string>& parts, size_t count,
                                     std::string_view entryName) {
  TRY_ASSIGN(platform::Folder current, destination.duplicate());
  for (size_t i = 0; i < count; i++) {
    bool link = false;
    auto next = current.child(parts[i], &link);
    if (!next) return link ? badPath(entryName) : fail(next.error());
    current = std::move(*next);
  }
  return current;
}

struct EntryKind {
  bool folder = false;
  bool link = false;
  unsigned permission = 0;  // the low nine bits
};

// File type and permission from the external attributes, by the system that made the entry.
EntryKind kindOf(zip_t* archive, zip_uint64_t index, std::string_view name) {
  EntryKind kind;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0) {
    switch (system) {
      case ZIP_OPSYS_UNIX:
      case ZIP_OPSYS_OS_X: {
        unsigned mode = attributes >> 16;
        kind.folder = (mode & kModeType) == kModeFolder;
        kind.link = (mode & kModeType) == kModeLink;
        kind.permission = mode & 0777;
        break;
      }
      case ZIP_OPSYS_DOS:
      case ZIP_OPSYS_WINDOWS_NTFS:
      case ZIP_OPSYS_MVS:  // Windows XP's compressed folders write 11 for NTFS; Info-ZIP
                           // and Go read it so, and so do we (no MVS maker makes games)
      case ZIP_OPSYS_VFAT:
        kind.folder = (attributes & 0x10) != 0;
        kind.permission = (attributes & 0x01) ? 0444 : 0666;
        break;
      default:
        break;
    }
  }
  if (name.ends_with('/')) {
    kind.folder = true;
    kind.link = false;
  }
  return kind;
}

bool skipped(std::string_view name) {
  if (name.starts_with("__MACOSX")) return true;
  size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return last.starts_with("._");
}

// Makes the destination's folders from its root down (links on the way are followed: the
// destination is ours to choose).
Status makeFolders(const std::string& root, const std::vector<std::string>& parts) {
  std::string text = root;
  for (const auto& part : parts) {
    text += part;
    bool existed = false;
    TRY_STATUS(platform::makeFolder(pathFromUtf8(text), 0755, &existed));
    text += '/';
  }
  return {};
}

std::string zipText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Opens the archive the way other zip readers do, also when bytes stand before it or a size
// of 0xFFFFFFFF comes without a ZIP64 field.
Result<Archive> openArchive(const fs::path& path) {
  int code = 0;
  Archive archive(zip_open(path.string().c_str(), ZIP_RDONLY, &code));
  if (archive) return archive;
  auto failure = fail("open " + path.string() + ": " + zipText(code));
  // libzip 1.7 says "No such file" for a size of 0xFFFFFFFF without a ZIP64 field.
  if (code != ZIP_ER_NOZIP && code != ZIP_ER_INCONS && code != ZIP_ER_NOENT) return failure;
  auto source = otherReadersSource(path);
  if (!source) return failure;
  zip_error_t error;
  zip_error_init(&error);
  archive.reset(zip_open_from_source(source->get(), ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) return failure;
  source->release();  // the archive owns it now
  return archive;
}

Result<std::string> readLinkTarget(zip_t* archive, zip_uint64_t index, std::string_view name) {
  EntryFile file(zip_fopen_index(archive, index, 0));
  if (!file) return fail("open " + quote(name) + ": " + zip_strerror(archive));
  std::string target(kLinkTargetLimit, '\0');
  size_t filled = 0;
  while (filled < target.size()) {
    zip_int64_t n = zip_fread(file.get(), target.data() + filled, target.size() - filled);
    if (n < 0) return fail("read " + quote(name) + ": " + zip_file_strerror(file.get()));
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  target.resize(filled);
  return target;
}

Result<zip_uint64_t> entrySize(zip_t* archive, zip_uint64_t index, std::string_view name) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
    return fail("open " + quote(name) + ": " + zip_strerror(archive));
  }
  return stat.size;
}

// Fails as reading the entry would fail at its start (say, a method libzip lacks), so that
// the entry is refused before its file is made, as when files were written one by one.
Status entryReadable(zip_t* archive, zip_uint64_t index, std::string_view name) {
  EntryFile entry(zip_fopen_index(archive, index, 0));
  if (!entry) return fail("open " + quote(name) + ": " + zip_strerror(archive));
  TRY_STATUS(entrySize(archive, index, name));
  return {};
}

// Copies one entry into its file, made (or truncated; an existing file keeps its mode) by the
// deciding thread, hashing as it goes; the reader checks CRC-32 and size.
Status writeEntry(zip_t* archive, zip_uint64_t index, const EntryTarget& target, UniqueFd out,
                  Sha256* hash) {
  EntryFile entry(zip_fopen_index(archive, index, 0));
  if (!entry) return fail("open " + quote(target.entryName) + ": " + zip_strerror(archive));
  // The reader checks the CRC-32 but not that a compressed entry unpacks to its recorded size.
  TRY_ASSIGN(zip_uint64_t size, entrySize(archive, index, target.entryName));
  auto wrongSize = [&] {
    return fail("read " + quote(target.entryName) + ": size differs from the recorded " +
                std::to_string(size));
  };
  zip_uint64_t copied = 0;
  std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
  for (;;) {
    zip_int64_t n = zip_fread(entry.get(), buffer.get(), kCopyBuffer);
    if (n < 0) {
      return fail("read " + quote(target.entryName) + ": " + zip_file_strerror(entry.get()));
    }
    if (n == 0) break;
    copied += static_cast<zip_uint64_t>(n);
    if (copied > size) return wrongSize();
    if (hash) hash->update(buffer.get(), static_cast<size_t>(n));
    if (auto written = writeAll(out.get(), {buffer.get(), static_cast<size_t>(n)}); !written) {
      return fail(wrap(target.path.string(), written.error()));
    }
  }
  if (copied != size) return wrongSize();
  return platform::closeDescriptor(std::move(out), target.path);
}

// The key under which writes must not overlap: names a case-blind file system may take for
// the same file share it. ASCII letters fold to lower case; every run of other bytes, and the
// letters that some of those fold to ("K" and the Kelvin sign, "s" and the long s, dotted and
// dotless i), becomes one '*'. Coarser than any file system: a false match only makes one
// write wait for another.
std::string writeKey(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    char lower = (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : c;
    if (byte >= 0x80 || lower == 'k' || lower == 's' || lower == 'i') {
      if (key.empty() || key.back() != '*') key += '*';
    } else {
      key += lower;
    }
  }
  return key;
}

size_t writerCount() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores, 1, 4);
}

// A file listed as written; its digest is filled in by the thread that writes it.
struct Listed {
  std::string path;
  int64_t size = 0;
  std::shared_ptr<std::string> sha256;
};

}  // namespace

Status unzip(const fs::path& archivePath, const fs::path& destinationPath,
             std::vector<UnpackedFile>* files) {
  auto opened = openArchive(archivePath);
  if (!opened) return std::unexpected(opened.error());
  Archive archive = std::move(*opened);

  std::error_code ec;
  fs::path destination = fs::absolute(destinationPath, ec);
  if (ec) return fail("absolute " + destinationPath.string() + ": " + ec.message());
  // Parts below the root ("C:/" on Windows, "/" elsewhere); entries are judged by them.
  const std::string rootText = destination.root_name().generic_string() + "/";
  std::vector<std::string> destinationParts;
  appendClean(destinationParts, destination.relative_path().generic_string());
  destination = pathFromUtf8(rootText + joinParts(destinationParts, destinationParts.size()));
  if (auto made = makeFolders(rootText, destinationParts); !made) return made;
  TRY_ASSIGN(platform::Folder root, platform::Folder::open(destination));

  // libzip's archive is not for use by two threads at once: each writer reads its own.
  size_t writers = writerCount();
  std::vector<Archive> readers;
  for (size_t i = 0; i < writers; i++) {
    auto reader = openArchive(archivePath);
    if (!reader) return std::unexpected(reader.error());
    readers.push_back(std::move(*reader));
  }

  ArchiveLinks links;
  std::vector<Listed> listed;
  std::map<std::string, size_t> listedAt;  // path -> its place in `listed`
  // A later entry may replace a listed file by a link: the list then forgets it.
  auto unlist = [&](const std::string& path) {
    auto found = listedAt.find(path);
    if (found == listedAt.end()) return;
    listed[found->second].path.clear();
    listedAt.erase(found);
  };

  // Every entry is judged, and its folders, link or file made, here in archive order, exactly
  // as when one thread did all; only the filling of a made file goes to the pool. A name is
  // never made again while an earlier write to it runs (waitFor), so a name written twice
  // ends as its last entry and an open file is never replaced under its writer.
  WritePool pool(writers);
  bool stopped = false;
  auto entry = [&](zip_uint64_t index) -> Status {
    const char* rawName = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    if (!rawName) return fail(std::string("entry name: ") + zip_strerror(archive.get()));
    std::string name = rawName;
    if (skipped(name)) return {};
    if (!platform::entryNameAllowed(name)) return badPath(name);

    auto parts = below(destinationParts, name);
    if (!parts) return badPath(name);
    EntryKind kind = kindOf(archive.get(), index, name);
    std::string path = joinParts(*parts, parts->size());
    std::string key = writeKey(path);
    pool.waitFor(key);

    if (kind.folder) {
      auto folder = openFolders(root, *parts, parts->size(), name);
      if (!folder) return std::unexpected(folder.error());
      return {};
    }
    if (parts->empty()) return badPath(name);  // a file or link can't replace the destination
    fs::path target = destination / pathFromUtf8(path);
    auto folder = openFolders(root, *parts, parts->size() - 1, name);
    if (!folder) return std::unexpected(folder.error());

    if (kind.link) {
      auto text = readLinkTarget(archive.get(), index, name);
      if (!text) return std::unexpected(text.error());
      // The link is made from a C string, which ends at the first NUL: check exactly the
      // bytes that the link will hold by refusing any NUL.
      if (text->starts_with('/') || text->find('\0') != std::string::npos ||
          !platform::entryNameAllowed(*text)) {
        return badLink(name);
      }
      std::string fromFolder = joinParts(*parts, parts->size() - 1);
      if (!below(destinationParts, fromFolder + "/" + *text)) return badLink(name);
      // Its text alone may stay inside while the links on its way lead out.
      if (!links.add(*parts, *text)) return badLink(name);
      if (auto made = folder->makeLink(parts->back(), *text); !made) return made;
      unlist(path);
      return {};
    }

    unsigned permission = kind.permission | 0600;
    if (name.find(kMacBundleExecutables) != std::string::npos) permission = kind.permission | 0755;
    TRY_STATUS(entryReadable(archive.get(), index, name));
    TRY_ASSIGN(zip_uint64_t size, entrySize(archive.get(), index, name));
    bool link = false;
    auto created = folder->createFile(parts->back(), permission, &link);
    if (!created) return link ? badPath(name) : fail(created.error());

    std::shared_ptr<std::string> digest;
    if (files) {
      unlist(path);
      digest = std::make_shared<std::string>();
      listedAt[path] = listed.size();
      listed.push_back({path, static_cast<int64_t>(size), digest});
    }
    // std::function wants a copyable callable: the open file rides in a shared_ptr.
    auto out = std::make_shared<UniqueFd>(std::move(*created));
    auto write = [&readers, index, out, digest,
                  where = EntryTarget{target, name}](size_t thread) -> Status {
      std::optional<Sha256> hash;
      if (digest) hash.emplace();
      TRY_STATUS(writeEntry(readers[thread].get(), index, where, std::move(*out),
                            hash ? &*hash : nullptr));
      if (!digest) return {};
      TRY_ASSIGN(*digest, hash->hex());
      return {};
    };
    if (!pool.submit(index, std::move(key), std::move(write))) stopped = true;
    return {};
  };

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count && !stopped; i++) {
    auto index = static_cast<zip_uint64_t>(i);
    if (auto done = entry(index); !done) {
      pool.fail(index, std::move(done.error()));
      break;
    }
  }
  TRY_STATUS(pool.finish());
  if (files) {
    for (auto& file : listed) {
      if (!file.path.empty()) files->push_back({file.path, file.size, std::move(*file.sha256)});
    }
  }
  return {};
}

}  // namespace zuvo
