#pragma once
// The record kept beside a partial download ("<file>.json"): which url and version (ETag) its
// bytes are of, the whole length, and the head of the answer they came with. Read from disk,
// where a crash or an edit may have left anything.
//
// Threads: plain functions on values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvo {

struct PartRecord {
  std::string url, etag;
  int64_t total = -1;  // -1 unknown
  // The head of the answer the bytes came from: what a file that is already whole is
  // installed by without asking again. Empty when none was kept.
  std::vector<std::pair<std::string, std::string>> headers;
};

// The record in its text; nothing when it names no url or no tag (it can't serve a resume).
// A head kept only in part is dropped whole.
std::optional<PartRecord> parsePartRecord(std::string_view text);
std::string partRecordText(const PartRecord& record);

}  // namespace zuvo
