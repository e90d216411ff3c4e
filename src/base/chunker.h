#pragma once
// Content-defined chunk boundaries: a rolling gear hash over the last 64 bytes decides where
// a chunk ends, so an insertion in the middle of a file moves only the chunks around it and
// the rest keep their bytes, and their names. Sizes are normalised around the average (a
// harder test below it, an easier one above). Pure; one cutter per stream and thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zuvo {

inline constexpr size_t kChunkMinimum = 16 * 1024;
inline constexpr size_t kChunkAverage = 64 * 1024;
inline constexpr size_t kChunkMaximum = 256 * 1024;

class ChunkCutter {
 public:
  // Reads `bytes`, the stream's next ones; gives how many of them end the current chunk when
  // it ends among them (the next chunk then starts with the rest), or none when all of them
  // belong to it. The last chunk of a stream ends with the stream, wherever that is.
  std::optional<size_t> cut(std::string_view bytes);
  // Starts a new stream (a new file).
  void reset() {
    hash_ = 0;
    length_ = 0;
  }

 private:
  uint64_t hash_ = 0;
  size_t length_ = 0;  // of the current chunk so far
};

}  // namespace zuvo
