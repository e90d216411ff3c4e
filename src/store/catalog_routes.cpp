// The catalogue: the shop's game list, claiming free games, pictures, and the owner's game
// editor and picture upload.

#include <set>

#include "store/crypto.h"
#include "store/download.h"
#include "store/exchange.h"
#include "store/files.h"
#include "store/games.h"
#include "store/pictures.h"
#include "store/routes.h"
#include "store/text.h"

namespace zuvo::store {

namespace {

// Limit on the decoded picture in bytes, checked after Base64 decoding: 10 * 1024 * 1024 =
// 10,485,760.
constexpr size_t largestPicture = 10 * 1024 * 1024;

// Lists published games. For a signed-in caller it also attaches that caller's license and whether
// they have a pending order. An anonymous caller gets no license fields and pending_order false on
// every game.
Result<json> games(Exchange& exchange) {
  auto user = TRY(exchange.optionalUser());
  auto list = TRY(loadGames(exchange.store, Visibility::publishedOnly));
  std::map<std::string, json> licenses;
  std::set<std::string> pending;
  if (user) {
    // Licenses and pending orders are each read in one query for the user and joined to the game
    // list in memory by game id, not queried once per game.
    for (const Row& row : TRY(exchange.store.db->query(
             "SELECT game_id, kind, granted_at FROM licenses WHERE user_id = ?", {user->id}))) {
      licenses[row.text(0)] = {{"kind", row.text(1)}, {"granted_at", row.integer(2)}};
    }
    for (const Row& row : TRY(exchange.store.db->query(
             "SELECT DISTINCT game_id FROM orders WHERE user_id = ? AND status = 'pending'",
             {user->id}))) {
      pending.insert(row.text(0));
    }
  }
  json answer = json::array();
  for (const Game& game : list) {
    json record = publicGameJson(game);
    // The license object appears only when the user holds one, while pending_order is always
    // present as a boolean.
    if (auto found = licenses.find(game.id); found != licenses.end()) record["license"] = found->second;
    record["pending_order"] = pending.contains(game.id);
    answer.push_back(std::move(record));
  }
  return json{{"games", answer}};
}

// Free published games only; claiming a game already owned changes nothing.
Result<json> claim(Exchange& exchange) {
  User user = TRY(exchange.user());
  json body = TRY(exchange.body());
  // A missing or non-text game_id becomes an empty id and goes to the lookup like any other id.
  std::string id = textMember(body, "game_id").value_or("");
  auto game = TRY(findGame(exchange.store, id));
  // An unpublished game answers the same 404 as a missing one.
  if (!game || !game->published) return notFound("ไม่พบเกมนี้");
  if (!game->free()) return fail(400, "not_free", "เกมนี้ไม่ได้แจกฟรี");
  // The license is written with kind 'free' and a NULL order_id, so it is tied to no order.
  TRY_VOID(exchange.store.db->run(
      "INSERT OR IGNORE INTO licenses (user_id, game_id, kind, order_id, granted_at) "
      "VALUES (?, ?, 'free', NULL, ?)",
      {user.id, game->id, nowMillis()}));
  return json{{"ok", true}};
}

Result<json> picture(Exchange& exchange) {
  // The route only matches 32 lower-case hex characters, so this id cannot hold path separators
  // when it is joined onto the images directory.
  std::string id = exchange.capture(1);
  auto row = TRY(exchange.store.db->queryOne("SELECT mime FROM images WHERE id = ?", {id}));
  if (!row) return notFound("ไม่พบรูปนี้");
  // The stored mime, recorded at upload from the sniffed bytes, is what the file is served as.
  TRY_VOID(streamFile(exchange, exchange.store.imagesDir() / id, "", row->text(0)));
  exchange.response.set_header("X-Content-Type-Options", "nosniff");
  exchange.response.set_header("Access-Control-Allow-Origin", "*");
  // A picture never changes under its id.
  exchange.response.set_header("Cache-Control", "public, max-age=31536000, immutable");
  return answered();
}

// Owner-only upload: the body carries the picture as Base64 in data_b64, and the answer gives the
// new id used by the /api/img/ route.
Result<json> uploadPicture(Exchange& exchange) {
  TRY(exchange.admin());
  json body = TRY(exchange.body());
  auto bytes = base64Decode(textMember(body, "data_b64").value_or(""));
  // Undecodable Base64 and empty data both answer 400, before the size and type checks.
  if (!bytes || bytes->empty()) return badRequest("ข้อมูลรูปไม่ถูกต้อง");
  if (bytes->size() > largestPicture) return fail(413, "too_large", "รูปใหญ่เกิน 10 MB");
  // The type comes from the bytes themselves, not from anything the client states; an unrecognised
  // format answers 415.
  auto mime = sniffPicture(*bytes);
  if (!mime) return fail(415, "not_picture", "ใช้ได้แค่รูป JPG PNG WebP หรือ GIF");
  std::string id = TRY(savePicture(exchange.store, *bytes, *mime));
  return json{{"id", id}, {"mime", *mime}};
}

Result<json> adminGames(Exchange& exchange) {
  TRY(exchange.admin());
  json list = json::array();
  for (const Game& game : TRY(loadGames(exchange.store, Visibility::all))) {
    list.push_back(adminGameJson(game));
  }
  return json{{"games", list}};
}

// The id is trimmed and checked first, then applyGameBody fills in the other fields from the body,
// all before any database work.
Result<json> createGame(Exchange& exchange) {
  TRY(exchange.admin());
  json body = TRY(exchange.body());
  Game game;
  game.id = trim(textMember(body, "id").value_or(""));
  if (!isGameId(game.id)) {
    return badRequest("รหัสเกมใช้ได้ 2-32 ตัว a-z 0-9 และ - ขึ้นต้นด้วยตัวอักษรหรือตัวเลข");
  }
  game.createdAt = nowMillis();
  TRY_VOID(applyGameBody(exchange.store, body, game));
  // The existence check and the insert run inside one transaction, so a duplicate id answers 409
  // rather than reaching the insert.
  Database::Transaction transaction(*exchange.store.db);
  TRY_VOID(transaction.begin());
  if (TRY(findGame(exchange.store, game.id))) return fail(409, "exists", "มีเกมรหัสนี้แล้ว");
  TRY_VOID(insertGame(exchange.store, game));
  TRY_VOID(transaction.commit());
  // The game is read back after commit so the answer shows what was stored.
  auto saved = TRY(findGame(exchange.store, game.id));
  return json{{"game", adminGameJson(*saved)}};
}

Result<json> editGame(Exchange& exchange) {
  TRY(exchange.admin());
  json body = TRY(exchange.body());
  // The transaction opens before the read, so the load, change and update of the row happen within
  // it.
  Database::Transaction transaction(*exchange.store.db);
  TRY_VOID(transaction.begin());
  auto game = TRY(findGame(exchange.store, exchange.capture(1)));
  if (!game) return notFound("ไม่พบเกมนี้");
  TRY_VOID(applyGameBody(exchange.store, body, *game));
  TRY_VOID(updateGame(exchange.store, *game));
  TRY_VOID(transaction.commit());
  auto saved = TRY(findGame(exchange.store, game->id));
  return json{{"game", adminGameJson(*saved)}};
}

// Only a game that nobody has ordered; its builds and free claims go with it.
Result<json> deleteGame(Exchange& exchange) {
  TRY(exchange.admin());
  // Build file names are gathered inside the transaction but removed only after the block closes
  // and the commit has gone through; any earlier return leaves the files on disk.
  std::vector<std::string> files;
  {
    Database::Transaction transaction(*exchange.store.db);
    TRY_VOID(transaction.begin());
    auto game = TRY(findGame(exchange.store, exchange.capture(1)));
    if (!game) return notFound("ไม่พบเกมนี้");
    auto orders = TRY(exchange.store.db->queryOne("SELECT 1 FROM orders WHERE game_id = ? LIMIT 1",
                                                  {game->id}));
    if (orders) {
      return fail(409, "has_orders",
                  "ลบไม่ได้ เกมนี้มีคนสั่งซื้อแล้ว ให้เอาติ๊ก \"แสดงในร้าน\" ออกแทน");
    }
    // Builds and licenses are deleted before the game row itself.
    for (const auto& [platform, build] : game->builds) files.push_back(build.file);
    TRY_VOID(exchange.store.db->run("DELETE FROM builds WHERE game_id = ?", {game->id}));
    TRY_VOID(exchange.store.db->run("DELETE FROM licenses WHERE game_id = ?", {game->id}));
    TRY_VOID(exchange.store.db->run("DELETE FROM games WHERE id = ?", {game->id}));
    TRY_VOID(transaction.commit());
  }
  for (const std::string& file : files) removeQuietly(exchange.store.buildsDir() / file);
  return json{{"ok", true}};
}

}  // namespace

// Each regex capture group in a path is what the handler reads through exchange.capture(1).
void addCatalogRoutes(Router& server, Store& store) {
  addRoute(server, store, Method::get, "/api/games", games);
  addRoute(server, store, Method::post, "/api/claim", claim);
  addRoute(server, store, Method::get, "/api/img/([0-9a-f]{32})", picture);
  addRoute(server, store, Method::post, "/api/admin/images", uploadPicture);
  addRoute(server, store, Method::get, "/api/admin/games", adminGames);
  addRoute(server, store, Method::post, "/api/admin/games", createGame);
  // Any id shape reaches the handler, which answers 404 for ids that can't exist.
  addRoute(server, store, Method::put, "/api/admin/games/([^/]+)", editGame);
  addRoute(server, store, Method::del, "/api/admin/games/([^/]+)", deleteGame);
}

}  // namespace zuvo::store
