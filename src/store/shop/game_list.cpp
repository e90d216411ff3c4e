#include "store/shop/game_list.h"

#include "base/sha256.h"
#include "store/shop/games.h"

namespace zuvo::store {

namespace {

// 128 bits of the digest are plenty to tell versions of one list apart.
std::string tagOf(std::string_view bytes) {
  return "\"" + sha256Hex(bytes).substr(0, 32) + "\"";
}

// What the person adds to one record, as it goes before the record's closing "}".
// What the person adds to one record, in place of the record's closing "}".
std::string personalEnding(const std::string& id, const PersonalGames& personal) {
  std::string members;
  if (auto licence = personal.licences.find(id); licence != personal.licences.end()) {
    members += ",\"license\":" + licence->second.dump();
  }
  members +=
      personal.pending.contains(id) ? ",\"pending_order\":true}" : ",\"pending_order\":false}";
  return members;
}

constexpr std::string_view strangersEnding = ",\"pending_order\":false}";

bool addsSomething(const std::string& id, const PersonalGames& personal) {
  return personal.licences.contains(id) || personal.pending.contains(id);
}

bool addsNothing(const PreparedGames& prepared, const PersonalGames& personal) {
  for (const auto& record : prepared.records) {
    if (addsSomething(record.id, personal)) return false;
  }
  return true;
}

}  // namespace

PreparedGames prepareGames(int64_t version, const std::vector<data::Game>& games) {
  PreparedGames prepared;
  prepared.version = version;
  std::string& body = prepared.body;
  body = "{\"games\":[";
  for (const data::Game& game : games) {
    std::string text =
        publicGameJson(game).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.pop_back();  // the closing "}", which the ending puts back
    if (!prepared.records.empty()) body += ',';
    body += text;
    prepared.records.push_back({game.id, body.size()});
    body += strangersEnding;
  }
  body += "]}";
  prepared.etag = tagOf(body);
  return prepared;
}

Result<std::shared_ptr<const PreparedGames>> GameList::current(
    data::CatalogueRepository& catalogue) {
  TRY_ASSIGN(int64_t version, catalogue.version());
  auto held = [&]() -> std::shared_ptr<const PreparedGames> {
    std::lock_guard lock(mu_);
    // A copy made at a later version is newer still, never staler.
    if (prepared_ && prepared_->version >= version) return prepared_;
    return nullptr;
  };
  if (auto prepared = held()) return prepared;
  std::lock_guard rebuilding(rebuild_);
  if (auto prepared = held()) return prepared;  // another thread rebuilt it meanwhile
  // The version is read before the games: a change that lands in between is then at most
  // taken early under the older number, and the next call, seeing the newer one, rebuilds.
  TRY_ASSIGN(int64_t now, catalogue.version());
  TRY_ASSIGN(auto games, catalogue.games(data::Visibility::publishedOnly));
  auto prepared = std::make_shared<const PreparedGames>(prepareGames(now, games));
  std::lock_guard lock(mu_);
  prepared_ = prepared;
  return prepared;
}

std::string personalTag(const PreparedGames& prepared, const PersonalGames& personal) {
  if (addsNothing(prepared, personal)) return prepared.etag;
  std::string added = prepared.etag;
  for (const auto& record : prepared.records) {
    if (addsSomething(record.id, personal))
      added += '\n' + record.id + personalEnding(record.id, personal);
  }
  return tagOf(added);
}

GameListAnswer personalAnswer(std::shared_ptr<const PreparedGames> prepared,
                              const PersonalGames& personal) {
  struct Held {
    std::shared_ptr<const PreparedGames> prepared;
    std::vector<std::string> endings;
  };
  auto held = std::make_shared<Held>();
  held->prepared = prepared;
  std::vector<size_t> at;  // the records whose ending is the person's
  for (size_t i = 0; i < prepared->records.size(); i++) {
    if (!addsSomething(prepared->records[i].id, personal)) continue;
    at.push_back(i);
    held->endings.push_back(personalEnding(prepared->records[i].id, personal));
  }
  // The prepared text between the person's endings, and their endings in its place.
  std::string_view body = prepared->body;
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (size_t k = 0; k < at.size(); k++) {
    size_t ending = prepared->records[at[k]].ending;
    pieces.push_back(body.substr(from, ending - from));
    pieces.push_back(held->endings[k]);
    from = ending + strangersEnding.size();
  }
  pieces.push_back(body.substr(from));
  return {std::move(held), std::move(pieces), personalTag(*prepared, personal)};
}

}  // namespace zuvo::store
