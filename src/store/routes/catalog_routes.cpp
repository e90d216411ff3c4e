// The catalogue: the shop's game list, claiming free games, pictures, and the owner's game
// editor and picture upload.

#include <fstream>
#include <set>

#include "store/http/entity_tag.h"
#include "store/routes/download.h"
#include "store/routes/exchange.h"
#include "store/routes/routes.h"
#include "store/shop/build_index.h"
#include "store/shop/crypto.h"
#include "store/shop/files.h"
#include "store/shop/game_list.h"
#include "store/shop/games.h"
#include "store/shop/pictures.h"
#include "store/shop/text.h"

namespace zuvo::store {

namespace {

constexpr size_t largestPicture = 10 * 1024 * 1024;

// Served from the prepared list; the person's licences and waiting orders are read afresh.
// Strangers' answers may be kept by any cache, a person's only by their own, and both are
// checked again each time (the tag makes that a 304 when nothing changed).
Result<json> games(Exchange& exchange) {
  TRY_ASSIGN(auto user, exchange.optionalUser());
  TRY_ASSIGN(auto prepared, exchange.store.gameList.current(exchange.store.data->catalogue));
  PersonalGames personal;
  if (user) {
    TRY_ASSIGN(auto licences, exchange.store.data->orders.licences(user->id));
    for (const data::Licence& licence : licences) {
      personal.licences[licence.gameId] = {{"kind", licence.kind},
                                           {"granted_at", licence.grantedAt}};
    }
    TRY_ASSIGN(auto pendingGames, exchange.store.data->orders.pendingGames(user->id));
    personal.pending.insert(pendingGames.begin(), pendingGames.end());
  }
  Response& response = exchange.response;
  response.setHeader("Cache-Control", user ? "private, no-cache" : "no-cache");
  response.setHeader("Vary", "Authorization");
  std::string tag = personalTag(*prepared, personal);
  response.setHeader("ETag", tag);
  if (noneMatchHits(exchange.request.headerValue("If-None-Match"), tag)) {
    response.status = 304;
    return answered();
  }
  GameListAnswer answer = personalAnswer(prepared, personal);
  response.setSharedContent(std::move(answer.keeper), std::move(answer.pieces),
                            "application/json; charset=utf-8");
  return answered();
}

// Free published games only; claiming a game already owned changes nothing.
Result<json> claim(Exchange& exchange) {
  TRY_ASSIGN(User user, exchange.user());
  TRY_ASSIGN(json body, exchange.body());
  std::string id = textMember(body, "game_id").value_or("");
  TRY_ASSIGN(auto game, findGame(exchange.store, id));
  if (!game || !game->published) return notFound("ไม่พบเกมนี้");
  if (!game->free()) return fail(400, "not_free", "เกมนี้ไม่ได้แจกฟรี");
  TRY_STATUS(exchange.store.data->orders.grantFree(user.id, game->id, nowMillis()));
  return json{{"ok", true}};
}

// Read from the file alone, as it was sniffed when it was taken in: a picture needs no
// database, so the shop's pictures show while the database can't be reached.
Result<json> picture(Exchange& exchange) {
  std::string id = exchange.capture(1);
  std::ifstream file(exchange.store.imagesDir() / id, std::ios::binary);
  char start[64] = {};
  file.read(start, sizeof start);
  auto mime = sniffPicture(std::string_view(start, static_cast<size_t>(file.gcount())));
  if (!mime) return notFound("ไม่พบรูปนี้");
  TRY_STATUS(streamFile(exchange, exchange.store.imagesDir() / id, "", *mime, id));
  exchange.response.setHeader("X-Content-Type-Options", "nosniff");
  exchange.response.setHeader("Access-Control-Allow-Origin", "*");
  // A picture never changes under its id.
  exchange.response.setHeader("Cache-Control", "public, max-age=31536000, immutable");
  return answered();
}

Result<json> uploadPicture(Exchange& exchange) {
  TRY_STATUS(exchange.admin());
  TRY_ASSIGN(json body, exchange.body());
  auto bytes = base64Decode(textMember(body, "data_b64").value_or(""));
  if (!bytes || bytes->empty()) return badRequest("ข้อมูลรูปไม่ถูกต้อง");
  if (bytes->size() > largestPicture) return fail(413, "too_large", "รูปใหญ่เกิน 10 MB");
  auto mime = sniffPicture(*bytes);
  if (!mime) return fail(415, "not_picture", "ใช้ได้แค่รูป JPG PNG WebP หรือ GIF");
  TRY_ASSIGN(std::string id, savePicture(exchange.store, *bytes, *mime));
  return json{{"id", id}, {"mime", *mime}};
}

Result<json> adminGames(Exchange& exchange) {
  TRY_STATUS(exchange.admin());
  json list = json::array();
  TRY_ASSIGN(auto games, loadGames(exchange.store, Visibility::all));
  for (const Game& game : games) {
    list.push_back(adminGameJson(game));
  }
  return json{{"games", list}};
}

Result<json> createGame(Exchange& exchange) {
  TRY_STATUS(exchange.admin());
  TRY_ASSIGN(json body, exchange.body());
  Game game;
  game.id = trim(textMember(body, "id").value_or(""));
  if (!isNewGameId(game.id)) {
    return badRequest("รหัสเกมใช้ได้ 2-32 ตัว a-z 0-9 และ - ขึ้นต้นด้วยตัวอักษรหรือตัวเลข");
  }
  game.createdAt = nowMillis();
  TRY_STATUS(applyGameBody(exchange.store, body, game));
  TRY_ASSIGN(bool added, exchange.store.data->catalogue.insertUnlessTaken(game));
  if (!added) return fail(409, "exists", "มีเกมรหัสนี้แล้ว");
  TRY_ASSIGN(auto saved, findGame(exchange.store, game.id));
  return json{{"game", adminGameJson(*saved)}};
}

Result<json> editGame(Exchange& exchange) {
  TRY_STATUS(exchange.admin());
  TRY_ASSIGN(json body, exchange.body());
  // The pictures the body names are checked in the same transaction that saves it.
  TRY_ASSIGN(auto transaction, exchange.store.data->begin());
  TRY_ASSIGN(auto game, findGame(exchange.store, exchange.capture(1)));
  if (!game) return notFound("ไม่พบเกมนี้");
  TRY_STATUS(applyGameBody(exchange.store, body, *game));
  TRY_STATUS(updateGame(exchange.store, *game));
  TRY_STATUS(transaction.commit());
  TRY_ASSIGN(auto saved, findGame(exchange.store, game->id));
  return json{{"game", adminGameJson(*saved)}};
}

// Only a game that nobody has ordered; its builds and free claims go with it.
Result<json> deleteGame(Exchange& exchange) {
  TRY_STATUS(exchange.admin());
  std::vector<std::string> files;
  {
    // The check for orders, and the game's removal with its builds and free claims, are one.
    TRY_ASSIGN(auto transaction, exchange.store.data->begin());
    TRY_ASSIGN(auto game, findGame(exchange.store, exchange.capture(1)));
    if (!game) return notFound("ไม่พบเกมนี้");
    TRY_ASSIGN(bool ordered, exchange.store.data->orders.anyForGame(game->id));
    if (ordered) {
      return fail(409, "has_orders", "ลบไม่ได้ เกมนี้มีคนสั่งซื้อแล้ว ให้เอาติ๊ก \"แสดงในร้าน\" ออกแทน");
    }
    for (const auto& [platform, build] : game->builds) files.push_back(build.file);
    TRY_STATUS(exchange.store.data->orders.removeLicences(game->id));
    TRY_STATUS(exchange.store.data->catalogue.remove(game->id));
    TRY_STATUS(transaction.commit());
  }
  for (const std::string& file : files) removeBuildFiles(exchange.store, file);
  return json{{"ok", true}};
}

}  // namespace

CatalogHandlers catalogHandlers() {
  return {games, claim, picture, uploadPicture, adminGames, createGame, editGame, deleteGame};
}

}  // namespace zuvo::store
