// A build's chunk index read from the store as the hostile text it may be, and chunks held to
// their names.

#include "core/install/chunk_index.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/sha256.h"
#include "core/install/unzip.h"

namespace zuvo {
namespace {

using json = nlohmann::json;

// Sixty-four characters, the length of a hex SHA-256, used for every hash here. The good index is
// accepted with it.
const std::string kHash(64, 'a');

// A file that one chunk holds whole. The chunk is [name, size, 9] and takes the file's size, so
// the chunk sizes add up to the file size unless a case breaks that sum on purpose.
json fileEntry(std::string path, uint64_t size = 5) {
  return {{"path", std::move(path)},
          {"mode", 0644},
          {"size", size},
          {"sha256", kHash},
          {"chunks", json::array({json::array({kHash, size, 9})})}};
}

// Wraps the entries in an index of format 1 whose archive is 100 bytes. The good case reads that
// 100 back as archiveSize.
json indexOf(json files) {
  return {{"format", 1}, {"archive", {{"size", 100}, {"sha256", kHash}}}, {"files", files}};
}

// One entry of each kind. The folder and the link carry only a path plus folder or link. The empty
// file has size 0 and no chunks, which sum to its size.
TEST(ChunkIndexTest, AGoodIndexReadsWhole) {
  json files = json::array({{{"path", "Game"}, {"folder", true}},
                            fileEntry("Game/Game.exe"),
                            {{"path", "Game/lib/current"}, {"link", "../Game.exe"}},
                            {{"path", "Game/empty"},
                             {"mode", 0},
                             {"size", 0},
                             {"sha256", kHash},
                             {"chunks", json::array()}}});
  auto index = readChunkIndex(indexOf(files).dump());
  ASSERT_TRUE(index) << index.error().message;
  ASSERT_EQ(index->entries.size(), 4u);
  EXPECT_EQ(index->entries[0].kind, IndexEntry::Kind::folder);
  // 5 is fileEntry's default size, carried into its single chunk.
  EXPECT_EQ(index->entries[1].chunks.at(0).size, 5u);
  // 0644 is octal, so the JSON holds 420, and the reader keeps it as the mode unchanged.
  EXPECT_EQ(index->entries[1].mode, 0644u);
  EXPECT_EQ(index->entries[2].target, "../Game.exe");
  EXPECT_EQ(index->archiveSize, 100u);
}

// What an extraction refuses in an archive is refused in an index too, and so is whatever
// makes the index disagree with itself.
TEST(ChunkIndexTest, HostileIndexesAreRefusedWhole) {
  struct Case {
    const char* what;
    json files;
    const char* code;
  };
  json badChunk = fileEntry("a");
  // Six characters of the hash become "../../", so the name keeps its 64 characters and only its
  // content makes it climb out.
  badChunk["chunks"][0][0] = "../../" + kHash.substr(6);
  json shortChunks = fileEntry("a", 5);
  // The file claims 6 bytes while its one chunk holds 5.
  shortChunks["size"] = 6;
  // One chunk of 307,200 bytes, which the cases below expect to be refused as over the largest
  // chunk.
  json bigChunk = fileEntry("a", 300 * 1024);
  json noSha = fileEntry("a");
  noSha.erase("sha256");
  json badMode = fileEntry("a");
  // 01777 sets the sticky bit 01000 on top of the permission bits 0777.
  badMode["mode"] = 01777;
  json negative = fileEntry("a");
  // JSON keeps -1 as a negative number, which must be refused rather than read into an unsigned
  // size.
  negative["size"] = -1;
  // Faults in a path's shape or in where it lands expect kArchiveNameFault. Duplicates, bad chunk
  // lists and missing or out-of-range fields expect kArchiveFault. Two paths that differ only in
  // case count as listed twice. Two links are refused together when l's target s/.. runs through
  // s, which points at its own folder.
  const std::vector<Case> cases = {
      {"climbs out", json::array({fileEntry("../evil")}), kArchiveNameFault},
      {"climbs out inside", json::array({fileEntry("a/../../evil")}), kArchiveNameFault},
      {"absolute", json::array({fileEntry("/etc/evil")}), kArchiveNameFault},
      {"backslash", json::array({fileEntry("a\\..\\..\\evil")}), kArchiveNameFault},
      {"empty part", json::array({fileEntry("a//b")}), kArchiveNameFault},
      {"dot part", json::array({fileEntry("./a")}), kArchiveNameFault},
      {"empty path", json::array({fileEntry("")}), kArchiveNameFault},
      {"NUL", json::array({fileEntry(std::string("a\0b", 3))}), kArchiveNameFault},
      {"listed twice", json::array({fileEntry("a/b"), fileEntry("a/b")}), kArchiveFault},
      {"twice in other case", json::array({fileEntry("a/B"), fileEntry("A/b")}), kArchiveFault},
      {"below a file", json::array({fileEntry("a"), fileEntry("a/b")}), kArchiveNameFault},
      {"below a link", json::array({{{"path", "l"}, {"link", "x"}}, fileEntry("l/b")}),
       kArchiveNameFault},
      {"absolute link", json::array({{{"path", "l"}, {"link", "/etc"}}}), kArchiveNameFault},
      {"link out", json::array({{{"path", "a/l"}, {"link", "../../x"}}}), kArchiveNameFault},
      {"links out together",
       json::array({{{"path", "s"}, {"link", "."}}, {{"path", "l"}, {"link", "s/.."}}}),
       kArchiveNameFault},
      {"chunk name", json::array({badChunk}), kArchiveFault},
      {"chunks short of the size", json::array({shortChunks}), kArchiveFault},
      {"chunk over the largest", json::array({bigChunk}), kArchiveFault},
      {"no hash", json::array({noSha}), kArchiveFault},
      {"mode beyond permissions", json::array({badMode}), kArchiveFault},
      {"negative size", json::array({negative}), kArchiveFault},
      {"entry not an object", json::array({"a"}), kArchiveFault},
  };
  for (const Case& c : cases) {
    // Each case is one bad entry in an otherwise good index, so the refusal comes from that entry
    // alone.
    auto index = readChunkIndex(indexOf(c.files).dump());
    ASSERT_FALSE(index) << c.what;
    EXPECT_EQ(index.error().code, c.code) << c.what << ": " << index.error().message;
  }
  // Whole texts that are no index: empty, an array, an unknown format, format 1 without an archive
  // record, and JSON cut off. Only the refusal is checked here, not its code.
  for (const char* text : {"", "[]", "{\"format\":2}", "{\"format\":1,\"files\":[]}", "{\"a\":"}) {
    EXPECT_FALSE(readChunkIndex(text)) << text;
  }
}

std::string pack(std::string_view bytes) {
  // ZSTD_compressBound is the most compression can produce, so the buffer always fits. It is then
  // cut to the size ZSTD_compress returns.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3));
  return out;
}

TEST(ChunkIndexTest, AChunkMustBeWhatItsNameSays) {
  // 70,000 copies of one byte plus "the end" make 70,007 bytes, which zstd packs far smaller. The
  // chunk's size below is the unpacked length.
  std::string bytes(70000, 'x');
  bytes += "the end";
  IndexChunk chunk{sha256Hex(bytes), static_cast<uint32_t>(bytes.size()), 0};
  auto good = unpackChunk(pack(bytes), chunk);
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(*good, bytes);

  std::string other = bytes;
  // Same length with a different last byte. It unpacks cleanly, so only the hash tells it apart.
  other.back() = '!';
  std::string packed = pack(bytes);
  std::string spoilt = packed;
  // XOR with 0x55 changes one byte in the middle of the compressed stream.
  spoilt[spoilt.size() / 2] ^= 0x55;
  IndexChunk larger = chunk;
  // 70,008, one more than the bytes unpack to.
  larger.size += 1;
  // Other content, a damaged or truncated stream, a wrong size, bytes that are not zstd and an
  // empty body must all be refused.
  for (auto [what, sent, asked] :
       {std::tuple{"other bytes", pack(other), chunk}, std::tuple{"spoilt", spoilt, chunk},
        std::tuple{"cut short", packed.substr(0, packed.size() - 3), chunk},
        std::tuple{"another size", packed, larger}, std::tuple{"not zstd", bytes, chunk},
        std::tuple{"nothing", std::string(), chunk}}) {
    EXPECT_FALSE(unpackChunk(sent, asked)) << what;
  }
}

}  // namespace
}  // namespace zuvo
