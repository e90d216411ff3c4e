/*
 * Turns catalogue game records into the JSON the shop and the back office read, and checks an
 * editor's JSON body and applies it to a Game before it is inserted or updated. Loading, finding,
 * inserting and updating pass straight to store.data->catalogue. applyGameBody is the only
 * function here that validates anything, and it asks pictureExists about every cover and
 * screenshot id it is given. Prices go out through money, so whole amounts read as integers.
 */
#include "store/shop/games.h"

#include <cmath>

#include "base/json_members.h"
#include "store/failures.h"
#include "store/shop/pictures.h"
#include "store/shop/text.h"

namespace zuvo::store {

using json = nlohmann::json;

namespace {

// Upper bound on screenshot ids in one body; a longer array is refused as a whole.
constexpr size_t mostShots = 20;
// Highest lifetime price that applyGameBody accepts, in baht.
constexpr double highestPrice = 1000000;

// A game without a price gives JSON null, which is also what a body's null price_lifetime leads
// to.
json priceJson(const std::optional<double>& price) {
  if (!price) return nullptr;
  return money(*price);
}

}  // namespace

json money(double amount) {
  // Integral values below 9e15 in size become int64, which holds them exactly, so 150.0 goes out
  // as 150 while 99.5 stays a double.
  if (amount == std::floor(amount) && std::fabs(amount) < 9e15) {
    return static_cast<int64_t>(amount);
  }
  return amount;
}

bool isNewGameId(std::string_view id) {
  return isGameId(id) && id.front() != '-';
}

Result<std::vector<Game>> loadGames(Store& store, Visibility visibility) {
  return store.data->catalogue.games(visibility);
}

Result<std::optional<Game>> findGame(Store& store, const std::string& id) {
  // An id that fails the shared rule is answered as not found without asking the catalogue.
  if (!isGameId(id)) return std::optional<Game>();
  return store.data->catalogue.find(id);
}

json publicGameJson(const Game& game) {
  json builds = json::object();
  // Only platforms the game has a build for appear, so a game with no builds gives an empty
  // object.
  for (const auto& [platform, build] : game.builds) {
    builds[platform] = {{"version", build.version}, {"size", build.size}};
  }
  return {{"id", game.id},
          {"title", game.title},
          {"kind", game.kind},
          {"tagline", game.tagline},
          {"description", game.description},
          {"cover_id", game.coverId},
          {"shots", game.shots},
          {"price_lifetime", priceJson(game.price)},
          {"sort", game.sort},
          {"builds", builds}};
}

json adminGameJson(const Game& game) {
  // Both platforms start as null, so the back office sees a mac and a win key whether or not a
  // build exists.
  json builds = {{"mac", nullptr}, {"win", nullptr}};
  for (const auto& [platform, build] : game.builds) {
    builds[platform] = {{"version", build.version},
                        {"size", build.size},
                        {"uploaded_at", build.uploadedAt},
                        {"entry", build.entry},
                        {"sha256", build.sha256}};
  }
  // Unlike the public record, an empty coverId is sent as null here.
  return {{"id", game.id},
          {"title", game.title},
          {"kind", game.kind},
          {"tagline", game.tagline},
          {"description", game.description},
          {"cover_id", game.coverId.empty() ? json(nullptr) : json(game.coverId)},
          {"shots", game.shots},
          {"price_lifetime", priceJson(game.price)},
          {"published", game.published},
          {"sort", game.sort},
          {"created_at", game.createdAt},
          {"builds", builds}};
}

Result<void> applyGameBody(Store& store, const json& body, Game& game) {
  // Members left out keep their value; a member of the wrong type is refused.
  auto text = [&](const char* key, std::string& out, int64_t most, bool lines,
                  const std::string& message) -> Result<void> {
    // An absent member leaves the field unchanged; a member that textMember can't read as text is
    // refused with the field's message.
    if (!body.contains(key)) return {};
    auto value = textMember(body, key);
    if (!value) return badRequest(message);
    std::string trimmed = trim(*value);
    int64_t length = utf8Length(trimmed);
    // The trimmed value is measured in UTF-8 characters; a negative length from utf8Length is
    // refused, as is one over the limit or one that isCleanText rejects.
    if (length < 0 || length > most || !isCleanText(trimmed, lines)) return badRequest(message);
    out = trimmed;
    return {};
  };
  TRY_STATUS(text("title", game.title, 80, false, "ชื่อเกมต้องมี 1 ถึง 80 ตัวอักษร"));
  // Checked after the lambda, so a blank title is refused both when the body sends one and when
  // the game's title was empty and the body left it out.
  if (game.title.empty()) return badRequest("ชื่อเกมต้องมี 1 ถึง 80 ตัวอักษร");
  TRY_STATUS(text("tagline", game.tagline, 140, false, "คำโปรยยาวได้ไม่เกิน 140 ตัวอักษร"));
  // The description is the only field checked with lines set to true.
  TRY_STATUS(text("description", game.description, 20000, true, "รายละเอียดยาวเกินไป"));
  if (body.contains("kind")) {
    auto kind = textMember(body, "kind");
    if (!kind || (*kind != "game" && *kind != "app"))
      return badRequest("ประเภทต้องเป็น game หรือ app");
    game.kind = *kind;
  }
  if (body.contains("cover_id")) {
    const json& cover = body["cover_id"];
    // Null or an empty string removes the cover; any other value must be a string naming a stored
    // picture.
    if (cover.is_null() || (cover.is_string() && cover.get<std::string>().empty())) {
      game.coverId.clear();
    } else {
      bool found = false;
      // A non-string leaves found false and is refused below, so get is reached only for strings.
      if (cover.is_string()) {
        TRY_ASSIGN(found, pictureExists(store, cover.get<std::string>()));
      }
      if (!found) return badRequest("ไม่พบรูปปก");
      game.coverId = cover.get<std::string>();
    }
  }
  if (body.contains("shots")) {
    const json& shots = body["shots"];
    // The whole array is checked before any id is stored, so an unknown id anywhere leaves
    // game.shots as it was.
    if (!shots.is_array() || shots.size() > mostShots) return badRequest("รูปในเกมใส่ได้ไม่เกิน 20 รูป");
    std::vector<std::string> ids;
    for (const auto& shot : shots) {
      bool found = false;
      if (shot.is_string()) {
        TRY_ASSIGN(found, pictureExists(store, shot.get<std::string>()));
      }
      if (!found) return badRequest("ไม่พบรูปในเกมบางรูป");
      ids.push_back(shot.get<std::string>());
    }
    game.shots = ids;
  }
  if (body.contains("price_lifetime")) {
    const json& price = body["price_lifetime"];
    if (price.is_null()) {
      game.price.reset();
    } else {
      auto value = numberMember(body, "price_lifetime");
      // A price with more than two decimals is refused: 19.99 gives 1998.9999999999998 against
      // 1999, within 1e-6, while 19.995 lies about 0.5 from its rounded value.
      if (!value || *value < 0 || *value > highestPrice ||
          std::fabs(*value * 100 - std::round(*value * 100)) > 1e-6) {
        return badRequest("ราคาต้องเป็นตัวเลขตั้งแต่ 0 บาท ทศนิยมไม่เกิน 2 ตำแหน่ง");
      }
      // Rounding to cents drops the floating error, so 19.99 is stored as the nearest double to
      // 19.99.
      game.price = std::round(*value * 100) / 100;
    }
  }
  if (body.contains("published")) {
    auto published = boolMember(body, "published");
    if (!published) return badRequest("published ต้องเป็น true หรือ false");
    game.published = *published;
  }
  if (body.contains("sort")) {
    auto sort = integerMember(body, "sort");
    // Sort must be an integer within plus or minus one billion.
    if (!sort || *sort < -1000000000 || *sort > 1000000000) return badRequest("ลำดับต้องเป็นจำนวนเต็ม");
    game.sort = *sort;
  }
  return {};
}

// Insert and update hand the record to the catalogue unchanged, with no checks of their own.
Result<void> insertGame(Store& store, const Game& game) {
  return store.data->catalogue.insert(game);
}

Result<void> updateGame(Store& store, const Game& game) {
  return store.data->catalogue.update(game);
}

}  // namespace zuvo::store
