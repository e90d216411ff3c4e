#include "core/offline_library.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "base/files.h"
#include "base/json_members.h"
#include "base/log.h"

namespace zuvo {

using nlohmann::json;

namespace {

// The kept answers; a missing or damaged file is an empty one.
json load(const std::filesystem::path& file) {
  auto text = readFile(file);
  if (!text) return json::object();
  json kept = parseOutsideJson(*text);
  return kept.is_object() ? kept : json::object();
}

// Temporary file, then rename: a reader sees the old file or the new one, never half of one.
// No flush to the disk: this is a copy of the store's answers, and waiting on a busy disk
// here would hold up the pages' store requests.
Status save(const std::filesystem::path& file, const json& kept) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  TRY_STATUS(writeFile(temporary, kept.dump(-1, ' ', false, json::error_handler_t::replace), 0600));
  std::error_code failed;
  std::filesystem::rename(temporary, file, failed);
  if (failed) {
    std::string why = failed.message();
    std::filesystem::remove(temporary, failed);
    return fail("rename library.json.tmp: " + why);
  }
  return {};
}

}  // namespace

namespace {
std::string tagKey(std::string_view part) {
  return std::string(part) + "_etag";
}
}  // namespace

const json& OfflineLibrary::current() {
  if (!kept_) kept_ = load(file_);
  return *kept_;
}

void OfflineLibrary::remember(std::string_view part, const std::string& text,
                              const std::string& etag) {
  json value = parseOutsideJson(text);
  if (value.is_discarded()) return;
  std::lock_guard lock(mu);
  const std::string key(part);
  const json& now = current();
  if (now.contains(key) && now[key] == value && now.value(tagKey(part), "") == etag) {
    return;  // nothing new to write
  }
  json kept = now;
  kept[key] = std::move(value);
  // A tag belongs to the answer it came with; an answer without one drops the old tag.
  if (etag.empty())
    kept.erase(tagKey(part));
  else
    kept[tagKey(part)] = etag;
  if (auto written = save(file_, kept); !written) {
    logLine("save library: " + written.error().message);
    return;
  }
  kept_ = std::move(kept);
}

std::optional<TaggedAnswer> OfflineLibrary::kept(std::string_view part) {
  std::lock_guard lock(mu);
  const json& kept = current();
  auto found = kept.find(std::string(part));
  if (found == kept.end()) return std::nullopt;
  auto tag = kept.find(tagKey(part));
  return TaggedAnswer{found->dump(-1, ' ', false, json::error_handler_t::replace),
                      tag != kept.end() && tag->is_string() ? tag->get<std::string>() : ""};
}

RawJson OfflineLibrary::read() {
  std::lock_guard lock(mu);
  const json& kept = current();
  if (!kept.contains("user") && !kept.contains("games")) return RawJson{"null"};
  json out = {{"user", kept.value("user", json())},
              {"config", kept.value("config", json::object())},
              {"games", kept.value("games", json::object())}};
  return RawJson{out.dump(-1, ' ', false, json::error_handler_t::replace)};
}

void OfflineLibrary::forget() {
  std::lock_guard lock(mu);
  const json& kept = current();
  std::error_code ignored;
  if (!kept.contains("config")) {
    std::filesystem::remove(file_, ignored);
    kept_ = json::object();
    return;
  }
  // The store's settings belong to no one; the rest goes.
  json left = {{"config", kept["config"]}};
  if (auto written = save(file_, left); !written) {
    logLine("save library: " + written.error().message);
    std::filesystem::remove(file_, ignored);
    left = json::object();
  }
  kept_ = std::move(left);
}

}  // namespace zuvo
