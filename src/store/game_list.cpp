#include "store/game_list.h"

#include "base/sha256.h"
#include "store/games.h"

namespace zuvo::store {

namespace {

// 128 bits of the digest are plenty to tell versions of one list apart.
std::string tagOf(std::string_view bytes) { return "\"" + sha256Hex(bytes).substr(0, 32) + "\""; }

// What the person adds to one record, as it goes before the record's closing "}".
std::string personalMembers(const std::string& id, const PersonalGames& personal) {
  std::string members;
  if (auto licence = personal.licences.find(id); licence != personal.licences.end()) {
    members += ",\"license\":" + licence->second.dump();
  }
  members += personal.pending.contains(id) ? ",\"pending_order\":true}" : ",\"pending_order\":false}";
  return members;
}

bool addsNothing(const PreparedGames& prepared, const PersonalGames& personal) {
  for (const auto& [id, text] : prepared.records) {
    if (personal.licences.contains(id) || personal.pending.contains(id)) return false;
  }
  return true;
}

}  // namespace

PreparedGames prepareGames(int64_t version, const std::vector<data::Game>& games) {
  PreparedGames prepared;
  prepared.version = version;
  PersonalGames nobody;
  std::string body = "{\"games\":[";
  for (const data::Game& game : games) {
    std::string text = publicGameJson(game).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.pop_back();  // the closing "}", which the person's members go before
    if (!prepared.records.empty()) body += ',';
    body += text + personalMembers(game.id, nobody);
    prepared.records.emplace_back(game.id, std::move(text));
  }
  body += "]}";
  prepared.etag = tagOf(body);
  prepared.body = std::make_shared<const std::string>(std::move(body));
  return prepared;
}

Result<std::shared_ptr<const PreparedGames>> GameList::current(data::CatalogueRepository& catalogue) {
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
  for (const auto& [id, text] : prepared.records) {
    if (!personal.licences.contains(id) && !personal.pending.contains(id)) continue;
    added += '\n' + id + personalMembers(id, personal);
  }
  return tagOf(added);
}

GameListAnswer personalAnswer(const PreparedGames& prepared, const PersonalGames& personal) {
  if (addsNothing(prepared, personal)) return {prepared.body, prepared.etag};
  std::string body;
  body.reserve(prepared.body->size() + 64 * personal.licences.size());
  body = "{\"games\":[";
  bool first = true;
  for (const auto& [id, text] : prepared.records) {
    if (!first) body += ',';
    first = false;
    body += text;
    body += personalMembers(id, personal);
  }
  body += "]}";
  return {std::make_shared<const std::string>(std::move(body)), personalTag(prepared, personal)};
}

}  // namespace zuvo::store
