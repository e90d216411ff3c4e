/*
 * Turns a partial download's record into compact JSON text and back. Parsing gives nothing without
 * a url or with an empty etag, takes -1 for a missing total, and keeps the header pairs only when
 * every one is two strings.
 */
#include "core/store_client/part_record.h"

#include <nlohmann/json.hpp>

#include "base/json_members.h"

namespace zuvo {

std::optional<PartRecord> parsePartRecord(std::string_view text) {
  auto value = parseOutsideJson(text);
  auto url = textMember(value, "url");
  auto etag = textMember(value, "etag");
  if (!url || !etag || etag->empty()) return {};
  PartRecord record{*url, *etag, integerMember(value, "total").value_or(-1), {}};
  if (auto headers = value.find("headers"); headers != value.end() && headers->is_array()) {
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        // One malformed pair drops the pairs already taken too, so a head kept only in part is
        // never used.
        record.headers.clear();
        break;
      }
      record.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  return record;
}

std::string partRecordText(const PartRecord& record) {
  nlohmann::json value{{"url", record.url},
                       {"etag", record.etag},
                       {"total", record.total},
                       {"headers", nlohmann::json(record.headers)}};
  // Invalid UTF-8 in any text is replaced instead of making dump() throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zuvo
