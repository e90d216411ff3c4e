/*
 * Parses the store's chunk index from JSON text and unpacks single chunks. readChunkIndex requires
 * format 1 and an archive record, reads each entry through readEntry, then checks places across
 * all entries, then feeds every link to one ArchiveLinks in index order. A link is judged only
 * after all paths are known, and it can be refused for what it does to an earlier link. The first
 * problem refuses the whole index with a message starting "chunk index: ". unpackChunk stands
 * apart: a chunk's bytes count only if their size and their SHA-256 both match the chunk's record.
 */
#include "core/install/chunk_index.h"

#include <zstd.h>

#include <set>

#include "base/hex.h"
#include "base/json_members.h"
#include "base/sha256.h"
#include "base/text.h"
#include "core/install/archive_links.h"
#include "core/install/unzip.h"
#include "core/quote.h"
#include "platform/names.h"

namespace zuvo {

namespace {

using json = nlohmann::json;

// Limit on the text of a path or a link target; longer text is refused in cleanPath and in
// readEntry's link check.
constexpr size_t kLongestPath = 4096;
// A size no game's file reaches, below where sums could wrap.
constexpr uint64_t kLargestFile = 1ull << 50;

// The code stays kArchiveFault unless a path or link problem passes kArchiveNameFault.
std::unexpected<Error> refused(std::string message, const char* code = kArchiveFault) {
  Error error;
  error.message = "chunk index: " + std::move(message);
  error.code = code;
  return std::unexpected(std::move(error));
}

// A path below the game's folder as written: no empty, "." or ".." part, no leading "/",
// no "\" or NUL, and every part read by this system as written.
bool cleanPath(std::string_view path) {
  if (path.empty() || path.size() > kLongestPath || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos || !platform::entryNameAllowed(path))
    return false;
  // pathParts keeps empty parts, so "a//b", a trailing "a/" and a leading "/" each yield an empty
  // part and are refused here.
  for (const std::string& part : pathParts(path)) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// Present only when the member exists, is a non-negative JSON integer and is at most `largest`. A
// negative, fractional or text value is absent, as is a missing member, so the caller refuses all
// of these alike.
std::optional<uint64_t> wholeMember(const json& object, const char* key, uint64_t largest) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  uint64_t value = found->get<uint64_t>();
  if (value > largest) return std::nullopt;
  return value;
}

// Each item is [name, bytes, packed]. The sum of the unpacked sizes must equal the file's stated
// size.
Result<std::vector<IndexChunk>> readChunks(const json& list, uint64_t size) {
  if (!list.is_array()) return refused("chunks not a list");
  std::vector<IndexChunk> chunks;
  chunks.reserve(list.size());
  uint64_t total = 0;
  for (const json& item : list) {
    if (!item.is_array() || item.size() != 3 || !item[0].is_string() ||
        !isHex(item[0].get_ref<const std::string&>(), 64) || !item[1].is_number_unsigned() ||
        !item[2].is_number_unsigned())
      return refused("bad chunk");
    uint64_t bytes = item[1].get<uint64_t>(), packed = item[2].get<uint64_t>();
    // The packed bound is zstd's worst case for a chunk of the largest size, so no honest packing
    // exceeds it. Both bounds keep the casts to uint32_t below lossless.
    if (bytes == 0 || bytes > kLargestChunk || packed == 0 ||
        packed > ZSTD_compressBound(kLargestChunk))
      return refused("chunk of a size no store cuts");
    chunks.push_back(
        {item[0].get<std::string>(), static_cast<uint32_t>(bytes), static_cast<uint32_t>(packed)});
    total += bytes;
  }
  // For example, a 300000-byte file passes with chunks of 262144 and 37856 bytes. A file of size 0
  // must list no chunks, because a chunk of 0 bytes is refused above.
  if (total != size) return refused("chunks that are not the file's size");
  return chunks;
}

// The kind is chosen in order: a "folder" member makes a folder, else a "link" member makes a
// link, else the entry is a file. Members of the other kinds are ignored then.
Result<IndexEntry> readEntry(const json& item) {
  if (!item.is_object()) return refused("entry not an object");
  IndexEntry entry;
  auto path = textMember(item, "path");
  if (!path || !cleanPath(*path))
    return refused("bad path " + quote(path.value_or("")), kArchiveNameFault);
  entry.path = *path;
  if (auto folder = item.find("folder"); folder != item.end()) {
    if (*folder != true) return refused("bad folder " + quote(entry.path));
    entry.kind = IndexEntry::Kind::folder;
    return entry;
  }
  if (item.contains("link")) {
    auto target = textMember(item, "link");
    // Judged by ArchiveLinks once every path is known; here only its text.
    if (!target || target->empty() || target->starts_with('/') ||
        target->find('\0') != std::string::npos || target->find('\\') != std::string::npos ||
        target->size() > kLongestPath || !platform::entryNameAllowed(*target))
      return refused("bad link " + quote(entry.path), kArchiveNameFault);
    entry.kind = IndexEntry::Kind::link;
    entry.target = *target;
    return entry;
  }
  // A mode above 0777 is refused, so only the nine permission bits can be asked for.
  auto size = wholeMember(item, "size", kLargestFile);
  auto mode = wholeMember(item, "mode", 0777);
  auto sha = textMember(item, "sha256");
  auto chunks = item.find("chunks");
  if (!size || !mode || !sha || !isHex(*sha, 64) || chunks == item.end())
    return refused("bad file " + quote(entry.path));
  entry.size = *size;
  entry.mode = static_cast<unsigned>(*mode);
  entry.sha256 = *sha;
  TRY_ASSIGN(entry.chunks, readChunks(*chunks, entry.size));
  return entry;
}

// Paths listed twice (also in other letter case, which Windows reads as the same), or a
// path below a file or a link: refused, so that no entry writes over or through another.
Status checkPlaces(const std::vector<IndexEntry>& entries) {
  // Keys are ASCII lower case, so "Data/x" and "data/X" collide and the second is refused. leaves
  // holds files and links.
  std::set<std::string> taken, leaves;
  for (const IndexEntry& entry : entries) {
    std::string key = asciiLower(entry.path);
    if (!taken.insert(key).second) return refused("listed twice " + quote(entry.path));
    if (entry.kind != IndexEntry::Kind::folder) leaves.insert(key);
  }
  // Runs after every path is collected, so entry order doesn't matter. For "a/b/c" the prefixes
  // "a" and "a/b" are looked up, and the path is refused if either is a file or link.
  for (const std::string& path : taken) {
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      if (leaves.contains(path.substr(0, slash)))
        return refused("below a file or link " + quote(path), kArchiveNameFault);
    }
  }
  return {};
}

}  // namespace

// The loop runs while start <= size, so a trailing "/" adds a final empty part and "" gives one
// empty part.
std::vector<std::string> pathParts(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

Result<ChunkIndex> readChunkIndex(std::string_view text) {
  json parsed = parseOutsideJson(text);
  if (!parsed.is_object()) return refused("not a JSON object");
  if (integerMember(parsed, "format") != 1) return refused("unknown format");
  ChunkIndex index;
  auto archive = parsed.find("archive");
  if (archive == parsed.end() || !archive->is_object()) return refused("no archive");
  auto archiveSize = wholeMember(*archive, "size", kLargestFile);
  auto archiveSha = textMember(*archive, "sha256");
  if (!archiveSize || !archiveSha || !isHex(*archiveSha, 64)) return refused("bad archive");
  index.archiveSize = *archiveSize;
  index.archiveSha256 = *archiveSha;
  auto files = parsed.find("files");
  if (files == parsed.end() || !files->is_array()) return refused("no files");
  index.entries.reserve(files->size());
  for (const json& item : *files) {
    TRY_ASSIGN(IndexEntry entry, readEntry(item));
    index.entries.push_back(std::move(entry));
  }
  // Duplicates are refused before links are added, so no link path reaches ArchiveLinks twice.
  TRY_STATUS(checkPlaces(index.entries));
  // Links as the system will resolve them, through each other: none may lead outside.
  ArchiveLinks links;
  // Links are added in index order. A later link can fail because the way an earlier one resolves
  // now passes through it, and the whole index is refused then.
  for (const IndexEntry& entry : index.entries) {
    if (entry.kind == IndexEntry::Kind::link && !links.add(pathParts(entry.path), entry.target))
      return refused("link leads outside " + quote(entry.path), kArchiveNameFault);
  }
  return index;
}

Result<std::string> unpackChunk(std::string_view packed, const IndexChunk& chunk) {
  // The frame states its size: anything but the chunk's own is refused before unpacking, so
  // a small answer can't make a large allocation.
  unsigned long long stated = ZSTD_getFrameContentSize(packed.data(), packed.size());
  // zstd's markers for an unknown or unreadable size are far above any uint32_t, so those frames
  // are refused here too.
  if (stated != chunk.size) return refused("chunk " + chunk.name + " of another size");
  std::string bytes(chunk.size, '\0');
  // The buffer holds exactly chunk.size bytes, so a frame that would unpack to more fails as an
  // error.
  size_t made = ZSTD_decompress(bytes.data(), bytes.size(), packed.data(), packed.size());
  if (ZSTD_isError(made) || made != chunk.size)
    return refused("chunk " + chunk.name + " does not unpack");
  if (sha256Hex(bytes) != chunk.name) return refused("chunk " + chunk.name + " is other bytes");
  return bytes;
}

}  // namespace zuvo
