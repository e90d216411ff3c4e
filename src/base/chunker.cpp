#include "base/chunker.h"

#include <array>

namespace zuvo {

namespace {

// The gear table: 256 fixed random words (splitmix64 from a fixed seed). Never change it:
// every chunk name the store has made depends on it.
constexpr std::array<uint64_t, 256> makeGear() {
  std::array<uint64_t, 256> gear{};
  uint64_t state = 0x5a75766f63686b31ull;
  for (uint64_t& word : gear) {
    state += 0x9e3779b97f4a7c15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    word = z ^ (z >> 31);
  }
  return gear;
}
constexpr std::array<uint64_t, 256> kGear = makeGear();

// The hash's top bits depend on the last 64 bytes. Below the average a cut wants 18 zero
// bits, above it 14, which keeps most chunks near the average.
constexpr uint64_t kMaskBelow = ~0ull << (64 - 18);
constexpr uint64_t kMaskAbove = ~0ull << (64 - 14);

}  // namespace

std::optional<size_t> ChunkCutter::cut(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t at = 0;
  size_t size = bytes.size();
  // The first bytes of a chunk can't end it: skip hashing them.
  if (length_ < kChunkMinimum) {
    size_t skip = std::min(kChunkMinimum - length_, size);
    at = skip;
    length_ += skip;
  }
  uint64_t hash = hash_;
  size_t length = length_;
  auto finish = [&](size_t end) {
    reset();
    return end;
  };
  while (at < size && length < kChunkAverage) {
    hash = (hash << 1) + kGear[data[at++]];
    length++;
    if ((hash & kMaskBelow) == 0) return finish(at);
  }
  while (at < size && length < kChunkMaximum) {
    hash = (hash << 1) + kGear[data[at++]];
    length++;
    if ((hash & kMaskAbove) == 0) return finish(at);
  }
  if (length == kChunkMaximum) return finish(at);
  hash_ = hash;
  length_ = length;
  return std::nullopt;
}

}  // namespace zuvo
