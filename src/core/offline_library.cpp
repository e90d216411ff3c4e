#include "core/offline_library.h"

#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "base/files.h"
#include "base/json_members.h"
#include "base/log.h"

namespace zuvo {

using nlohmann::json;

namespace {

constexpr const char* kParts[] = {"user", "config", "games"};

std::string tagKey(std::string_view part) {
  return std::string(part) + "_etag";
}

// The kept answers, member by member, each only with the type this launcher writes: the file
// may be left damaged by a crash or an edit, and one odd member must not stop the others being
// read or replaced. A missing or unreadable file is an empty one.
json load(const std::filesystem::path& file) {
  json out = json::object();
  auto text = readFile(file);
  if (!text) return out;
  json kept = parseOutsideJson(*text);
  if (!kept.is_object()) {
    if (!text->empty()) logLine("library.json: not readable");
    return out;
  }
  for (const char* part : kParts) {
    auto found = kept.find(part);
    if (found == kept.end() || !found->is_object()) continue;
    out[part] = std::move(*found);
    if (auto tag = textMember(kept, tagKey(part).c_str())) out[tagKey(part)] = std::move(*tag);
  }
  return out;
}

// Written durably (temporary file, flush, rename): the offline start depends on this file, and
// a crash soon after a write must leave the old file or the new one, never an empty one.
Status save(const std::filesystem::path& file, const json& kept) {
  return replaceFile(file, kept.dump(-1, ' ', false, json::error_handler_t::replace), 0600);
}

}  // namespace

const json& OfflineLibrary::current() {
  if (!kept_) kept_ = load(file_);
  return *kept_;
}

void OfflineLibrary::remember(std::string_view part, const std::string& text,
                              const std::string& etag) {
  json value = parseOutsideJson(text);
  if (!value.is_object()) return;  // every kept answer is an object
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

RawJson OfflineLibrary::read(const std::map<std::string, InstalledGame>& installed) {
  std::lock_guard lock(mu);
  const json& kept = current();
  if (!kept.contains("user") && !kept.contains("games") && installed.empty()) {
    return RawJson{"null"};
  }
  json games = kept.value("games", json::object());
  // The games on this computer are known without the file: one that a crash or an edit
  // damaged (or a list that lacks a game installed since) must not hide them. Each was
  // installed with the store's leave, so it is shown as the person's to play.
  if (!installed.empty()) {
    json& list = games["games"];
    if (!list.is_array()) list = json::array();
    std::set<std::string> listed;
    for (const auto& game : list) {
      if (auto id = textMember(game, "id")) listed.insert(*id);
    }
    for (const auto& [id, game] : installed) {
      if (!listed.contains(id))
        list.push_back({{"id", id}, {"title", id}, {"license", json::object()}});
    }
  }
  json out = {{"user", kept.value("user", json::object())},
              {"config", kept.value("config", json::object())},
              {"games", std::move(games)}};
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
