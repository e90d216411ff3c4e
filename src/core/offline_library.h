#pragma once
// "library.json" in the data folder: the last store answers the library needs (the signed-in
// person, the store's settings, the game list), so the library can still show the games on
// this computer while the store is out of reach. The person and their games are forgotten at
// sign-out and at a new sign-in.
//
// Threads: every method may be called from any thread; `mu` guards the file and its copy.

#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/state_file.h"
#include "core/store_client/api.h"
#include "core/store_client/raw_json.h"

namespace zuvo {

class OfflineLibrary {
 public:
  explicit OfflineLibrary(std::filesystem::path file) : file_(std::move(file)) {}

  // Keeps one answer ("user", "config" or "games") as the JSON text the store gave; a
  // failed write is logged and changes nothing else.
  // The entity tag, when given, is kept beside it, so that the store can be asked for the
  // answer only when it has changed.
  void remember(std::string_view part, const std::string& json, const std::string& etag = "");
  // One kept answer with its tag, or nothing when none is kept.
  std::optional<TaggedAnswer> kept(std::string_view part);
  // {"user", "config", "games"} as last kept, or null when no user and no games are kept
  // and nothing is installed. Each installed game the kept list lacks (all of them when the
  // file is damaged) is added by its id.
  RawJson read(const std::map<std::string, InstalledGame>& installed = {});
  // Drops the person and their games (the store's settings stay).
  void forget();

 private:
  // The file as last read or written, read once at first use: this launcher is the file's
  // only writer, and the game list is asked for at every visit of the shop and library.
  const nlohmann::json& current();  // with mu held

  const std::filesystem::path file_;
  std::mutex mu;
  std::optional<nlohmann::json> kept_;
};

}  // namespace zuvo
