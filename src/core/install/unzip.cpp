// Archive extraction over libzip.

#include "core/install/unzip.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/zip_names.h"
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

std::unexpected<Error> archiveFailure(std::string message, const char* code = kArchiveFault) {
  Error error;
  error.message = std::move(message);
  error.code = code;
  return std::unexpected(std::move(error));
}
std::unexpected<Error> badPath(std::string_view name) {
  return archiveFailure("bad path " + quote(name), kArchiveNameFault);
}
std::unexpected<Error> badLink(std::string_view name) {
  return archiveFailure("bad link " + quote(name), kArchiveNameFault);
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

using EntryKind = ZipEntryKind;

// File type and permission from the external attributes, by the system that made the entry.
EntryKind kindOf(zip_t* archive, zip_uint64_t index, std::string_view name) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
    system = 0xFF;  // no system: nothing read from the attributes
  return zipEntryKind(system, attributes, name);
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
  auto failure = archiveFailure("open " + path.string() + ": " + zipText(code));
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

// Whether the entry's name carries the UTF-8 flag. libzip keeps the flag to itself, but its
// strict reading hands back the stored bytes only for a flagged name: any other non-ASCII
// name it converts from code page 437.
bool utf8Flagged(zip_t* archive, zip_uint64_t index, std::string_view raw) {
  if (std::all_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) == 0; })) return false;
  const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
  return strict && raw == strict;
}

// The entry's name by the rule the store's upload check also reads it by.
Result<std::string> entryName(zip_t* archive, zip_uint64_t index) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  if (!raw) return archiveFailure(std::string("entry name: ") + zip_strerror(archive));
  auto name = zipEntryName(raw, utf8Flagged(archive, index, raw));
  if (!name) return archiveFailure("name not text " + quote(raw), kArchiveNameFault);
  return std::move(*name);
}

Result<std::string> readLinkTarget(zip_t* archive, zip_uint64_t index, std::string_view name) {
  EntryFile file(zip_fopen_index(archive, index, 0));
  if (!file) return archiveFailure("open " + quote(name) + ": " + zip_strerror(archive));
  std::string target(kLinkTargetLimit, '\0');
  size_t filled = 0;
  while (filled < target.size()) {
    zip_int64_t n = zip_fread(file.get(), target.data() + filled, target.size() - filled);
    if (n < 0) return archiveFailure("read " + quote(name) + ": " + zip_file_strerror(file.get()));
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
    return archiveFailure("open " + quote(name) + ": " + zip_strerror(archive));
  }
  return stat.size;
}

// Fails as reading the entry would fail at its start (say, a method libzip lacks), so that
// the entry is refused before its file is made, as when files were written one by one.
Status entryReadable(zip_t* archive, zip_uint64_t index, std::string_view name) {
  EntryFile entry(zip_fopen_index(archive, index, 0));
  if (!entry) return archiveFailure("open " + quote(name) + ": " + zip_strerror(archive));
  TRY_STATUS(entrySize(archive, index, name));
  return {};
}

// Copies one entry into its file, made (or truncated; an existing file keeps its mode) by the
// deciding thread, hashing as it goes; the reader checks CRC-32 and size.
Status writeEntry(zip_t* archive, zip_uint64_t index, const EntryTarget& target, UniqueFd out,
                  Sha256* hash) {
  EntryFile entry(zip_fopen_index(archive, index, 0));
  if (!entry) {
    return archiveFailure("open " + quote(target.entryName) + ": " + zip_strerror(archive));
  }
  // The reader checks the CRC-32 but not that a compressed entry unpacks to its recorded size.
  TRY_ASSIGN(zip_uint64_t size, entrySize(archive, index, target.entryName));
  auto wrongSize = [&] {
    return archiveFailure("read " + quote(target.entryName) + ": size differs from the recorded " +
                          std::to_string(size));
  };
  zip_uint64_t copied = 0;
  std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
  for (;;) {
    zip_int64_t n = zip_fread(entry.get(), buffer.get(), kCopyBuffer);
    if (n < 0) {
      return archiveFailure("read " + quote(target.entryName) + ": " +
                            zip_file_strerror(entry.get()));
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

// One extraction: every entry is judged, and its folders, link or file made, on the calling
// thread in archive order, exactly as when one thread did all; only the filling of a made
// file goes to the pool. A name is never made again while an earlier write to it runs
// (waitFor), so a name written twice ends as its last entry and an open file is never replaced
// under its writer.
class Extraction {
 public:
  static Result<std::unique_ptr<Extraction>> open(const fs::path& archivePath,
                                                  const fs::path& destinationPath,
                                                  std::vector<UnpackedFile>* files);

  // Extracts every entry; on failure, the first failing entry's error.
  Status run();

 private:
  // Where an entry goes: its parts below the destination, and them as one "/" path.
  struct Place {
    std::vector<std::string> parts;
    std::string path;
  };

  Extraction(Archive archive, std::vector<Archive> readers, fs::path destination,
             std::vector<std::string> destinationParts, platform::Folder root,
             std::vector<UnpackedFile>* files)
      : archive_(std::move(archive)),
        readers_(std::move(readers)),
        destination_(std::move(destination)),
        destinationParts_(std::move(destinationParts)),
        root_(std::move(root)),
        files_(files),
        pool_(readers_.size()) {}

  Status extract(zip_uint64_t index);
  // The entry's place below the destination, or a bad path.
  Result<Place> placeOf(std::string_view name) const;
  Status makeFolder(const Place& place, std::string_view name);
  Status makeLink(zip_uint64_t index, const Place& place, const platform::Folder& folder,
                  std::string_view name);
  // Creates the file and hands its filling to the pool.
  Status startFile(zip_uint64_t index, const Place& place, const platform::Folder& folder,
                   const EntryKind& kind, const std::string& name, std::string key);
  // A later entry may replace a listed file by a link or a new file: the list forgets it.
  void unlist(const std::string& path);
  void giveList();

  Archive archive_;
  std::vector<Archive> readers_;  // libzip's archive is not for two threads: one per writer
  fs::path destination_;
  std::vector<std::string> destinationParts_;
  platform::Folder root_;
  std::vector<UnpackedFile>* files_;
  ArchiveLinks links_;
  std::vector<Listed> listed_;
  std::map<std::string, size_t> listedAt_;  // path -> its place in listed_
  WritePool pool_;
  bool stopped_ = false;
};

Result<std::unique_ptr<Extraction>> Extraction::open(const fs::path& archivePath,
                                                     const fs::path& destinationPath,
                                                     std::vector<UnpackedFile>* files) {
  TRY_ASSIGN(Archive archive, openArchive(archivePath));
  std::error_code ec;
  fs::path destination = fs::absolute(destinationPath, ec);
  if (ec) return fail("absolute " + destinationPath.string() + ": " + ec.message());
  // Parts below the root ("C:/" on Windows, "/" elsewhere); entries are judged by them.
  const std::string rootText = destination.root_name().generic_string() + "/";
  std::vector<std::string> destinationParts;
  appendClean(destinationParts, destination.relative_path().generic_string());
  destination = pathFromUtf8(rootText + joinParts(destinationParts, destinationParts.size()));
  TRY_STATUS(makeFolders(rootText, destinationParts));
  TRY_ASSIGN(platform::Folder root, platform::Folder::open(destination));

  std::vector<Archive> readers;
  for (size_t i = writerCount(); i > 0; i--) {
    TRY_ASSIGN(Archive reader, openArchive(archivePath));
    readers.push_back(std::move(reader));
  }
  return std::unique_ptr<Extraction>(
      new Extraction(std::move(archive), std::move(readers), std::move(destination),
                     std::move(destinationParts), std::move(root), files));
}

Status Extraction::run() {
  zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  for (zip_int64_t i = 0; i < count && !stopped_; i++) {
    auto index = static_cast<zip_uint64_t>(i);
    if (auto done = extract(index); !done) {
      pool_.fail(index, std::move(done.error()));
      break;
    }
  }
  TRY_STATUS(pool_.finish());
  giveList();
  return {};
}

Status Extraction::extract(zip_uint64_t index) {
  TRY_ASSIGN(std::string name, entryName(archive_.get(), index));
  if (zipEntryLeftOut(name)) return {};
  TRY_ASSIGN(Place place, placeOf(name));
  EntryKind kind = kindOf(archive_.get(), index, name);
  std::string key = writeKey(place.path);
  pool_.waitFor(key);

  if (kind.folder) return makeFolder(place, name);
  if (place.parts.empty()) return badPath(name);  // a file or link can't replace the destination
  TRY_ASSIGN(platform::Folder folder,
             openFolders(root_, place.parts, place.parts.size() - 1, name));
  if (kind.link) return makeLink(index, place, folder, name);
  return startFile(index, place, folder, kind, name, std::move(key));
}

Result<Extraction::Place> Extraction::placeOf(std::string_view name) const {
  if (!platform::entryNameAllowed(name)) return badPath(name);
  auto parts = below(destinationParts_, name);
  if (!parts) return badPath(name);
  std::string path = joinParts(*parts, parts->size());
  return Place{std::move(*parts), std::move(path)};
}

Status Extraction::makeFolder(const Place& place, std::string_view name) {
  TRY_STATUS(openFolders(root_, place.parts, place.parts.size(), name));
  return {};
}

Status Extraction::makeLink(zip_uint64_t index, const Place& place, const platform::Folder& folder,
                            std::string_view name) {
  TRY_ASSIGN(std::string text, readLinkTarget(archive_.get(), index, name));
  // The link is made from a C string, which ends at the first NUL: check exactly the bytes
  // that the link will hold by refusing any NUL.
  if (text.starts_with('/') || text.find('\0') != std::string::npos ||
      !platform::entryNameAllowed(text)) {
    return badLink(name);
  }
  std::string fromFolder = joinParts(place.parts, place.parts.size() - 1);
  if (!below(destinationParts_, fromFolder + "/" + text)) return badLink(name);
  // Its text alone may stay inside while the links on its way lead out.
  if (!links_.add(place.parts, text)) return badLink(name);
  TRY_STATUS(folder.makeLink(place.parts.back(), text));
  unlist(place.path);
  return {};
}

Status Extraction::startFile(zip_uint64_t index, const Place& place, const platform::Folder& folder,
                             const EntryKind& kind, const std::string& name, std::string key) {
  unsigned permission = kind.permission | 0600;
  if (name.find(kMacBundleExecutables) != std::string::npos) permission = kind.permission | 0755;
  TRY_STATUS(entryReadable(archive_.get(), index, name));
  TRY_ASSIGN(zip_uint64_t size, entrySize(archive_.get(), index, name));
  bool link = false;
  auto created = folder.createFile(place.parts.back(), permission, &link);
  if (!created) return link ? badPath(name) : fail(created.error());

  std::shared_ptr<std::string> digest;
  if (files_) {
    unlist(place.path);
    digest = std::make_shared<std::string>();
    listedAt_[place.path] = listed_.size();
    listed_.push_back({place.path, static_cast<int64_t>(size), digest});
  }
  // std::function wants a copyable callable: the open file rides in a shared_ptr.
  auto out = std::make_shared<UniqueFd>(std::move(*created));
  auto write = [readers = &readers_, index, out, digest,
                where = EntryTarget{destination_ / pathFromUtf8(place.path), name}](
                   size_t thread) -> Status {
    std::optional<Sha256> hash;
    if (digest) hash.emplace();
    TRY_STATUS(writeEntry((*readers)[thread].get(), index, where, std::move(*out),
                          hash ? &*hash : nullptr));
    if (!digest) return {};
    TRY_ASSIGN(*digest, hash->hex());
    return {};
  };
  if (!pool_.submit(index, std::move(key), std::move(write))) stopped_ = true;
  return {};
}

void Extraction::unlist(const std::string& path) {
  auto found = listedAt_.find(path);
  if (found == listedAt_.end()) return;
  listed_[found->second].path.clear();
  listedAt_.erase(found);
}

void Extraction::giveList() {
  if (!files_) return;
  for (auto& file : listed_) {
    if (!file.path.empty()) files_->push_back({file.path, file.size, std::move(*file.sha256)});
  }
}

}  // namespace

Result<uint64_t> roomToUnpack(const fs::path& archivePath) {
  TRY_ASSIGN(Archive archive, openArchive(archivePath));
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  uint64_t room = 0;
  for (zip_int64_t i = 0; i < count; i++) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    uint64_t size = 0;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_SIZE)) {
      size = stat.size;
    }
    // Whole blocks, and one at least: folders, links and empty files take one too.
    uint64_t blocks = size / kDiskBlock + (size % kDiskBlock != 0);
    if (blocks == 0) blocks = 1;
    if (__builtin_mul_overflow(blocks, kDiskBlock, &blocks) ||
        __builtin_add_overflow(room, blocks, &room)) {
      return std::numeric_limits<uint64_t>::max();
    }
  }
  return room;
}

Result<std::vector<ZipEntryHead>> archiveEntries(const fs::path& archivePath) {
  TRY_ASSIGN(Archive archive, openArchive(archivePath));
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<ZipEntryHead> entries;
  for (zip_int64_t i = 0; i < count; i++) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (!raw || zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) != 0) {
      return archiveFailure(std::string("entry: ") + zip_strerror(archive.get()));
    }
    ZipEntryHead entry;
    entry.raw = raw;
    entry.utf8Flag = utf8Flagged(archive.get(), index, raw);
    if (stat.valid & ZIP_STAT_COMP_METHOD) entry.method = stat.comp_method;
    entry.encrypted =
        (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    entries.push_back(std::move(entry));
  }
  return entries;
}

Status unzip(const fs::path& archivePath, const fs::path& destinationPath,
             std::vector<UnpackedFile>* files) {
  TRY_ASSIGN(std::unique_ptr<Extraction> extraction,
             Extraction::open(archivePath, destinationPath, files));
  return extraction->run();
}

}  // namespace zuvo
