/*
 * Reads and writes the catalogue tables (games, builds, images) through the shared Database,
 * turning rows into Game and Build values and back. Games are read with one shared column list and
 * decoded by gameFrom, whose column positions must follow that list. Their builds come from a
 * separate query and are attached by game id. Every write to games or builds ends by bumping the
 * single catalogue_version row, so the bump lands in the same transaction as the change.
 * insertUnlessTaken opens its own transaction; the other writes run in the caller's.
 */
#include "store/data/catalogue.h"

#include <nlohmann/json.hpp>

#include "store/data/transaction.h"

namespace zuvo::store::data {

namespace {

// Ends in a space so a WHERE or ORDER BY clause can be appended directly. gameFrom reads these
// columns by position, so adding a column means changing both.
constexpr std::string_view gameSelect =
    "SELECT id, title, kind, tagline, description, cover_id, shots, price_lifetime, published, "
    "sort, created_at FROM games ";

// Decodes one row of gameSelect; builds are left empty for the caller to fill.
Game gameFrom(const Row& row) {
  Game game;
  game.id = row.text(0);
  game.title = row.text(1);
  game.kind = row.text(2);
  game.tagline = row.text(3);
  game.description = row.text(4);
  game.coverId = row.text(5);
  // Screenshot ids are kept as a JSON array of strings.
  auto shots = nlohmann::json::parse(row.text(6), nullptr, false);
  if (shots.is_array()) {
    for (const auto& shot : shots) {
      if (shot.is_string()) game.shots.push_back(shot.get<std::string>());
    }
  }
  // A NULL price means not on sale and leaves price empty, while 0 is kept and means free.
  if (!row.isNull(7)) game.price = row.real(7);
  game.published = row.integer(8) != 0;
  game.sort = row.integer(9);
  game.createdAt = row.integer(10);
  return game;
}

Value coverOf(const Game& game) {
  // An empty cover id is stored as NULL, and text() reads NULL back as "", so the value survives a
  // write and a read.
  return game.coverId.empty() ? Value(nullptr) : Value(game.coverId);
}

Value priceOf(const Game& game) {
  return game.price ? Value(*game.price) : Value(nullptr);
}

std::string shotsOf(const Game& game) {
  // Stored as a JSON array: shots {"a1","b2"} become ["a1","b2"], the form gameFrom parses.
  return nlohmann::json(game.shots).dump();
}

std::vector<std::string> firstColumn(const std::vector<Row>& rows) {
  std::vector<std::string> values;
  for (const Row& row : rows) values.push_back(row.text(0));
  return values;
}

}  // namespace

// Groups builds as game id, then platform, then Build. With no game id every build is read, which
// lets games() attach all builds with one query instead of one per game.
Result<std::map<std::string, std::map<std::string, Build>>> CatalogueRepository::builds(
    const std::optional<std::string>& gameId) {
  std::string sql =
      "SELECT game_id, platform, version, size, sha256, entry, file, uploaded_at, unpacked_size "
      "FROM builds";
  std::vector<Row> rows;
  if (gameId) {
    TRY_ASSIGN(rows, database_.query(sql + " WHERE game_id = ?", {*gameId}));
  } else {
    TRY_ASSIGN(rows, database_.query(sql));
  }
  std::map<std::string, std::map<std::string, Build>> builds;
  for (const Row& row : rows) {
    // The Build fields follow the SELECT's column order; the (game_id, platform) key means each
    // pair is set only once.
    builds[row.text(0)][row.text(1)] =
        Build{row.text(2), row.integer(3), row.text(4),   row.text(5),
              row.text(6), row.integer(7), row.integer(8)};
  }
  return builds;
}

Result<std::vector<Game>> CatalogueRepository::games(Visibility visibility) {
  std::string sql(gameSelect);
  if (visibility == Visibility::publishedOnly) sql += "WHERE published = 1 ";
  // id comes last so the order is total even when sort and title tie.
  sql += "ORDER BY sort, title, id";
  TRY_ASSIGN(auto rows, database_.query(sql));
  TRY_ASSIGN(auto builds, this->builds(std::nullopt));
  std::vector<Game> games;
  for (const Row& row : rows) {
    Game game = gameFrom(row);
    // Games without any build keep an empty map.
    if (auto found = builds.find(game.id); found != builds.end()) game.builds = found->second;
    games.push_back(std::move(game));
  }
  return games;
}

Result<std::optional<Game>> CatalogueRepository::find(const std::string& id) {
  TRY_ASSIGN(auto row, database_.queryOne(std::string(gameSelect) + "WHERE id = ?", {id}));
  if (!row) return std::optional<Game>();
  Game game = gameFrom(*row);
  TRY_ASSIGN(auto builds, this->builds(id));
  if (auto found = builds.find(id); found != builds.end()) game.builds = found->second;
  return std::optional<Game>(std::move(game));
}

Result<int64_t> CatalogueRepository::countGames() {
  TRY_ASSIGN(auto row, database_.queryOne("SELECT COUNT(*) FROM games"));
  // An absent row gives 0; version() below does the same when the catalogue_version row is
  // missing.
  return row ? row->integer(0) : 0;
}

Result<int64_t> CatalogueRepository::version() {
  TRY_ASSIGN(auto row, database_.queryOne("SELECT version FROM catalogue_version"));
  return row ? row->integer(0) : 0;
}

Result<void> CatalogueRepository::bumpVersion() {
  // The table holds one row, so this raises the single version by one inside whatever transaction
  // is open.
  TRY_STATUS(database_.run("UPDATE catalogue_version SET version = version + 1"));
  return {};
}

Result<bool> CatalogueRepository::anyGame() {
  TRY_ASSIGN(auto row, database_.queryOne("SELECT 1 FROM games LIMIT 1"));
  return row.has_value();
}

Result<bool> CatalogueRepository::insertUnlessTaken(const Game& game) {
  TRY_ASSIGN(auto transaction, Transaction::begin(database_));
  TRY_ASSIGN(auto taken, database_.queryOne("SELECT 1 FROM games WHERE id = ?", {game.id}));
  // The look answers the common case before any write is tried.
  if (taken) return false;
  // Another process may make the same id between the look and the insert: its key says so.
  auto inserted = insert(game);
  if (!inserted) {
    // An insert that breaks the id key comes back as a conflict and is also reported as taken.
    // Returning early, whether false or an error, leaves the transaction uncommitted, so it rolls
    // back along with any version bump.
    if (isConflict(inserted.error())) return false;
    return std::unexpected(inserted.error());
  }
  TRY_STATUS(transaction.commit());
  return true;
}

Result<void> CatalogueRepository::insert(const Game& game) {
  TRY_STATUS(database_.run(
      "INSERT INTO games (id, title, kind, tagline, description, cover_id, shots, "
      "price_lifetime, published, sort, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {game.id, game.title, game.kind, game.tagline, game.description, coverOf(game), shotsOf(game),
       priceOf(game), static_cast<int64_t>(game.published ? 1 : 0), game.sort, game.createdAt}));
  // Runs after the insert in the same transaction, so readers see the new version only together
  // with the new row.
  return bumpVersion();
}

Result<void> CatalogueRepository::update(const Game& game) {
  // id and created_at are not changed. An id with no row changes nothing but still bumps the
  // version.
  TRY_STATUS(database_.run(
      "UPDATE games SET title = ?, kind = ?, tagline = ?, description = ?, cover_id = ?, "
      "shots = ?, price_lifetime = ?, published = ?, sort = ? WHERE id = ?",
      {game.title, game.kind, game.tagline, game.description, coverOf(game), shotsOf(game),
       priceOf(game), static_cast<int64_t>(game.published ? 1 : 0), game.sort, game.id}));
  return bumpVersion();
}

Result<void> CatalogueRepository::remove(const std::string& id) {
  // Builds are deleted first so no build row outlives its game.
  TRY_STATUS(database_.run("DELETE FROM builds WHERE game_id = ?", {id}));
  TRY_STATUS(database_.run("DELETE FROM games WHERE id = ?", {id}));
  return bumpVersion();
}

Result<std::optional<std::string>> CatalogueRepository::replaceBuild(const std::string& gameId,
                                                                     const std::string& platform,
                                                                     const Build& build) {
  // Two uploads finishing at once each learn the archive they replaced, none is lost track of.
  TRY_STATUS(database_.lockKey("build\n" + gameId + "\n" + platform));
  // Read under the lock and before the upsert, so it names the file being replaced; it is empty
  // for a platform's first build.
  TRY_ASSIGN(auto old,
             database_.queryOne("SELECT file FROM builds WHERE game_id = ? AND platform = ?",
                                {gameId, platform}));
  // Upserts on (game_id, platform): a new pair is inserted, and an existing one is overwritten in
  // place.
  TRY_STATUS(database_.run(
      "INSERT INTO builds (game_id, platform, version, size, sha256, entry, file, uploaded_at, "
      "unpacked_size) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(game_id, platform) DO UPDATE SET version = excluded.version, "
      "size = excluded.size, sha256 = excluded.sha256, entry = excluded.entry, "
      "file = excluded.file, uploaded_at = excluded.uploaded_at, "
      "unpacked_size = excluded.unpacked_size",
      {gameId, platform, build.version, build.size, build.sha256, build.entry, build.file,
       build.uploadedAt, build.unpackedSize}));
  TRY_STATUS(bumpVersion());
  if (!old) return std::optional<std::string>();
  return std::optional<std::string>(old->text(0));
}

Result<void> CatalogueRepository::setUnpackedSize(const std::string& file, int64_t size) {
  // Matched by file name rather than by game and platform; a file that no row names changes
  // nothing.
  TRY_STATUS(database_.run("UPDATE builds SET unpacked_size = ? WHERE file = ?", {size, file}));
  return {};
}

Result<void> CatalogueRepository::addPicture(const std::string& id, const std::string& mime,
                                             int64_t size, int64_t now) {
  TRY_STATUS(database_.run("INSERT INTO images (id, mime, size, created_at) VALUES (?, ?, ?, ?)",
                           {id, mime, size, now}));
  return {};
}

Result<std::optional<std::string>> CatalogueRepository::pictureMime(const std::string& id) {
  TRY_ASSIGN(auto row, database_.queryOne("SELECT mime FROM images WHERE id = ?", {id}));
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(row->text(0));
}

Result<std::vector<std::string>> CatalogueRepository::buildFiles() {
  // Reads the whole table; together with pictureIds it tells which stored files rows still name.
  TRY_ASSIGN(auto rows, database_.query("SELECT file FROM builds"));
  return firstColumn(rows);
}

Result<std::vector<std::string>> CatalogueRepository::pictureIds() {
  TRY_ASSIGN(auto rows, database_.query("SELECT id FROM images"));
  return firstColumn(rows);
}

}  // namespace zuvo::store::data
