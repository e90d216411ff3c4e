#pragma once
// Game records of the catalogue and their current builds.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/store.h"

namespace zuvo::store {

struct Build {
  std::string version;
  int64_t size = 0;
  std::string sha256;
  std::string entry;
  std::string file;  // name inside the builds folder
  int64_t uploadedAt = 0;
};

struct Game {
  std::string id;
  std::string title;
  std::string kind = "game";  // "game" or "app"
  std::string tagline;
  std::string description;
  std::string coverId;  // empty when there is none
  std::vector<std::string> shots;
  std::optional<double> price;  // 0 = free; none = not on sale
  bool published = false;
  int64_t sort = 0;
  int64_t createdAt = 0;
  std::map<std::string, Build> builds;  // by platform

  bool free() const { return price && *price == 0; }
  bool onSale() const { return price.has_value(); }
};

enum class Visibility { publishedOnly, all };

// In shop order: `sort`, then title, then id.
// The shared game-id rule, and a new game's id also begins with a letter or digit.
bool isNewGameId(std::string_view id);

Result<std::vector<Game>> loadGames(Store& store, Visibility visibility);
Result<std::optional<Game>> findGame(Store& store, const std::string& id);

// The record the shop reads: builds with version and size only.
nlohmann::json publicGameJson(const Game& game);
// The record the back office reads: everything, builds of both platforms or null.
nlohmann::json adminGameJson(const Game& game);

// Checks an editor body and applies it over `game` (whose id is already set).
Result<void> applyGameBody(Store& store, const nlohmann::json& body, Game& game);
Result<void> insertGame(Store& store, const Game& game);
Result<void> updateGame(Store& store, const Game& game);

}  // namespace zuvo::store
