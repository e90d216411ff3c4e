// Extraction with several writer threads: outcomes must be those of writing the entries one by
// one in archive order, whatever order the writes finish in.

#include <random>

#include "base/files.h"
#include "base/sha256.h"
#include "core/install/unzip.h"
#include "core/quote.h"
#include "games_support.h"

namespace zuvo {
namespace {

using namespace zuvo::testing;

// Makes pseudo-random bytes that are the same on every run for a given seed and barely compress,
// so the big entry takes real time to write.
std::string noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Gives the hex SHA-256 used to compare each listed and written file with its entry's data.
std::string sha256(const std::string& bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex().value();
}

// Many small files with a big one among them, so the small ones finish while it is written.
std::vector<ZipEntry> crowd(const std::string& prefix) {
  // Builds 200 files spread over the folders prefix0 to prefix6, each file being i*37 mod 5000
  // bytes of one letter; for example i=150 gives 550 bytes. The 6 MiB big.bin comes right after
  // the 21st file.
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 200; i++) {
    entries.push_back(file(prefix + std::to_string(i % 7) + "/f" + std::to_string(i),
                           std::string(static_cast<size_t>(i * 37 % 5000), char('a' + i % 26))));
    if (i == 20) entries.push_back(file(prefix + "big.bin", noise(6 << 20, 7)));
  }
  return entries;
}

// A stored entry whose bytes are spoilt after the archive is written: its CRC check fails.
ZipEntry damaged(std::string name) {
  // The data is a unique marker, so the test can find the entry's stored bytes in the archive and
  // change one of them.
  return {std::move(name), "MARKER-0123456789", ZIP_OPSYS_UNIX, 0100644u << 16, true};
}

// What one-by-one extraction lists: each file's last entry, in the order of those entries.
std::vector<UnpackedFile> expectedList(const std::vector<ZipEntry>& entries) {
  // A later entry for the same path replaces the earlier one and moves to the end. "./" is removed
  // only at the start or right after a slash, so "./dbig.bin" becomes "dbig.bin" and "d3/./f3"
  // becomes "d3/f3".
  std::vector<UnpackedFile> list;
  for (const auto& entry : entries) {
    std::string path = entry.name;
    for (size_t at;
         (at = path.find("./")) != std::string::npos && (at == 0 || path[at - 1] == '/');)
      path.erase(at, 2);
    std::erase_if(list, [&](const UnpackedFile& f) { return f.path == path; });
    list.push_back({path, static_cast<int64_t>(entry.data.size()), sha256(entry.data)});
  }
  return list;
}

// Each case extracts into a fresh folder. A refusal must leave victim.txt unchanged with no
// evil.txt beside or above the destination, and a success must list and write exactly
// expectedList's files in its order.
TEST(UnzipParallelTest, OutcomesMatchOneByOneExtraction) {
  struct Case {
    std::string what;
    std::vector<ZipEntry> entries;
    std::string error;  // a part of the message; empty: extraction succeeds
  };
  // late appends tail after entries, and early puts head first; both work on copies and return the
  // joined list.
  auto late = [](std::vector<ZipEntry> entries, std::vector<ZipEntry> tail) {
    entries.insert(entries.end(), tail.begin(), tail.end());
    return entries;
  };
  auto early = [](std::vector<ZipEntry> head, std::vector<ZipEntry> entries) {
    head.insert(head.end(), entries.begin(), entries.end());
    return head;
  };
  // When a damaged entry and a refused one are both present, the one earlier in archive order must
  // be reported, whichever a writer thread reaches first.
  std::vector<Case> cases = {
      {"small files around a big one; a path written twice ends as its last entry",
       late(crowd("d"), {file("./dbig.bin", "small now"), file("d3/./f3", "again"),
                         file("./d3/f3", noise(3 << 20, 9))}),
       ""},
      {"a refusal after many writes", late(crowd("d"), {file("../evil.txt", "x")}),
       "bad path \"../evil.txt\""},
      {"a link out after many writes", late(crowd("d"), {link("d1/out", "../../..")}),
       "bad link \"d1/out\""},
      {"a damaged entry before a refusal: the damaged one is reported",
       late(early({file("first", "1"), damaged("broken.bin")}, crowd("d")),
            {file("../evil.txt", "x")}),
       quote("broken.bin")},
      {"a damaged entry after the big one and a refusal behind it",
       late(late(crowd("d"), {damaged("broken.bin")}), {file("../evil.txt", "x")}),
       quote("broken.bin")},
      {"a refusal before a damaged entry: the refusal is reported",
       late(early({file("../evil.txt", "x")}, crowd("d")), {damaged("broken.bin")}),
       "bad path \"../evil.txt\""},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    fs::path archive = temp.path() / "game.zip", outside = temp.path() / "out";
    fs::path destination = outside / "game";
    writeZip(archive, c.entries);
    std::string bytes = slurp(archive);
    // Changing one marker byte after writing makes the stored entry's CRC mismatch; cases without
    // a damaged entry have no marker and are left as written.
    if (auto at = bytes.find("MARKER-0123456789"); at != std::string::npos) {
      bytes[at] = 'X';
      spit(archive, bytes);
    }
    // victim.txt sits beside the destination, so a path or link leaving the destination would
    // reach it.
    spit(outside / "victim.txt", "precious");

    std::vector<UnpackedFile> files;
    // Passing &files asks unzip to fill in the list of files it wrote.
    auto result = unzip(archive, destination, &files);
    EXPECT_EQ(slurp(outside / "victim.txt"), "precious");
    EXPECT_FALSE(fs::exists(outside / "evil.txt"));
    EXPECT_FALSE(fs::exists(temp.path() / "evil.txt"));
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      // Only a part of the message is compared; quote renders a name the way messages show it.
      EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // In the first case dbig.bin and d3/f3 come last, in the order of their last entries, holding
    // 9 bytes and 3 MiB.
    auto expected = expectedList(c.entries);
    ASSERT_EQ(files.size(), expected.size());
    for (size_t i = 0; i < files.size(); i++) {
      SCOPED_TRACE(expected[i].path);
      EXPECT_EQ(files[i].path, expected[i].path);
      EXPECT_EQ(files[i].size, expected[i].size);
      EXPECT_EQ(files[i].sha256, expected[i].sha256);
      // The file is also read back from disk, so a listed file that a slower, earlier entry
      // overwrote would still fail.
      std::string written = slurp(destination / pathFromUtf8(expected[i].path));
      EXPECT_EQ(static_cast<int64_t>(written.size()), expected[i].size);
      EXPECT_EQ(sha256(written), expected[i].sha256);
    }
  }
}

}  // namespace
}  // namespace zuvo
