// Content-defined chunk boundaries: where a stream is cut depends on its bytes alone, not on
// how it is handed over, and an edit moves only the cuts near it.

#include "base/chunker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace zuvo {
namespace {

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// The chunk lengths of `bytes` handed over in pieces of `piece` bytes.
std::vector<size_t> chunkLengths(std::string_view bytes, size_t piece) {
  ChunkCutter cutter;
  std::vector<size_t> lengths;
  size_t current = 0;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    std::string_view rest = bytes.substr(at, piece);
    while (!rest.empty()) {
      auto end = cutter.cut(rest);
      current += end.value_or(rest.size());
      if (!end) break;
      lengths.push_back(current);
      current = 0;
      rest.remove_prefix(*end);
    }
  }
  if (current > 0) lengths.push_back(current);
  return lengths;
}

TEST(ChunkerTest, CutsDependOnTheBytesNotOnHowTheyArrive) {
  std::string bytes = randomBytes(8 << 20, 1);
  std::vector<size_t> whole = chunkLengths(bytes, bytes.size());
  for (size_t piece : {1u, 4093u, 65536u, 300000u}) {
    EXPECT_EQ(chunkLengths(bytes.substr(0, 2 << 20), piece),
              chunkLengths(bytes.substr(0, 2 << 20), bytes.size()))
        << piece;
  }
  // Sizes within the bounds, and about the average over many chunks.
  for (size_t i = 0; i + 1 < whole.size(); i++) {
    EXPECT_GE(whole[i], kChunkMinimum);
    EXPECT_LE(whole[i], kChunkMaximum);
  }
  double average = static_cast<double>(bytes.size()) / static_cast<double>(whole.size());
  EXPECT_GT(average, kChunkAverage * 0.75);
  EXPECT_LT(average, kChunkAverage * 1.35);
}

TEST(ChunkerTest, BytesWithoutACutEndAtTheMaximum) {
  std::string zeros(1 << 20, '\0');
  std::vector<size_t> lengths = chunkLengths(zeros, 1000);
  EXPECT_EQ(lengths, std::vector<size_t>(4, kChunkMaximum));
  EXPECT_EQ(chunkLengths("short", 5), std::vector<size_t>{5});
}

TEST(ChunkerTest, AnInsertionMovesOnlyTheCutsAroundIt) {
  std::string before = randomBytes(4 << 20, 2);
  std::string after = before;
  after.insert(2 << 20, "a few bytes put in the middle");
  auto cuts = [](std::string_view bytes) {
    std::vector<size_t> ends;
    size_t at = 0;
    for (size_t length : chunkLengths(bytes, 1 << 16)) ends.push_back(at += length);
    return ends;
  };
  std::vector<size_t> old = cuts(before), fresh = cuts(after);
  size_t shift = after.size() - before.size(), same = 0;
  for (size_t end : fresh) {
    size_t original = end > (2u << 20) ? end - shift : end;
    same += std::binary_search(old.begin(), old.end(), original) ? 1 : 0;
  }
  EXPECT_GE(same + 2, old.size()) << same << " of " << old.size() << " cuts kept";
}

}  // namespace
}  // namespace zuvo
