// libFuzzer target: the record beside a partial download ("tmp/<id>.part.json") as it may be
// found on disk after a crash or an edit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/store_client/part_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = zuvo::parsePartRecord(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!record) return 0;
  if (record->url.empty() && record->etag.empty()) std::abort();  // no tag: nothing to resume
  // What is read is written back as it was read, and reads back the same.
  auto again = zuvo::parsePartRecord(zuvo::partRecordText(*record));
  if (!again || again->url != record->url || again->etag != record->etag ||
      again->total != record->total || again->headers != record->headers) {
    std::abort();
  }
  return 0;
}
