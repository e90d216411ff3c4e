#pragma once
// The shop's game list (GET /api/games), prepared: every published game's record serialised
// once per catalogue version, with the whole answer for callers who are not signed in and
// its entity tag. A signed-in person's answer is the same records with their own licence and
// waiting-order members added, put together from the prepared text.
//
// Threads: safe from any thread. Each call asks the database for the catalogue's version (one
// small read), so a change made by another store process on the same database shows at once;
// only a new version costs a rebuild, which one thread does while the others wait for it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/data/catalogue.h"

namespace zuvo::store {

struct PreparedGames {
  struct Record {
    std::string id;
    // Where in `body` the record's stranger's ending (",\"pending_order\":false}") starts:
    // a person's answer is `body` with their own endings spliced in there.
    size_t ending = 0;
  };
  int64_t version = 0;
  std::vector<Record> records;  // in shop order
  std::string body;             // the answer for someone not signed in
  std::string etag;             // its strong entity tag, quotes included
};

// What one signed-in person adds to the list.
struct PersonalGames {
  std::map<std::string, nlohmann::json> licences;  // by game id
  std::set<std::string> pending;                   // games with an order waiting for review
};

// An answer as pieces of text that `keeper` holds alive, sent without being joined.
struct GameListAnswer {
  std::shared_ptr<const void> keeper;
  std::vector<std::string_view> pieces;
  std::string etag;
};

class GameList {
 public:
  // The prepared list for the catalogue as it is now.
  Result<std::shared_ptr<const PreparedGames>> current(data::CatalogueRepository& catalogue);

 private:
  std::mutex mu_;       // guards prepared_
  std::mutex rebuild_;  // one rebuild at a time
  std::shared_ptr<const PreparedGames> prepared_;
};

// Builds the prepared list from the games in shop order.
PreparedGames prepareGames(int64_t version, const std::vector<data::Game>& games);

// The person's entity tag: the shared one when they add nothing, else one that covers what
// they add. Costs no assembly of the body, so a 304 stays cheap.
std::string personalTag(const PreparedGames& prepared, const PersonalGames& personal);
// The person's whole answer with that tag.
GameListAnswer personalAnswer(std::shared_ptr<const PreparedGames> prepared,
                              const PersonalGames& personal);

}  // namespace zuvo::store
