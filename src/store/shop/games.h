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

using data::Build;
using data::Game;
using data::Visibility;

// The shared game-id rule, and a new game's id also begins with a letter or digit.
bool isNewGameId(std::string_view id);

// In shop order: `sort`, then title, then id.
Result<std::vector<Game>> loadGames(Store& store, Visibility visibility);
Result<std::optional<Game>> findGame(Store& store, const std::string& id);

// A baht amount as JSON: whole numbers as integers.
nlohmann::json money(double amount);

// The record the shop reads: builds with version and size only.
nlohmann::json publicGameJson(const Game& game);
// The record the back office reads: everything, builds of both platforms or null.
nlohmann::json adminGameJson(const Game& game);

// Checks an editor body and applies it over `game` (whose id is already set).
Result<void> applyGameBody(Store& store, const nlohmann::json& body, Game& game);
Result<void> insertGame(Store& store, const Game& game);
Result<void> updateGame(Store& store, const Game& game);

}  // namespace zuvo::store
