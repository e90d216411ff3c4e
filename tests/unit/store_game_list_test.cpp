// The shop's prepared game list: its tag follows the catalogue, also when another store
// process on the same database changes it; a matching If-None-Match gets a 304; a signed-in
// person's own members stay theirs. Two stores on one database stand for two processes (with
// ZUVO_TEST_POSTGRES on PostgreSQL, otherwise two SQLite connections to one file).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store/http/entity_tag.h"
#include "store/routes/routes.h"
#include "store/shop/game_list.h"
#include "store/shop/games.h"
#include "store/shop/users.h"
#include "store_support.h"

namespace zuvo::store {
namespace {

// One answer as the tests see it; the body is parsed only for a 200, so it stays null for a 304.
struct Served {
  int status = 0;
  std::string etag, cacheControl;
  nlohmann::json body;
};

// A fresh router is built over the given store on each call, and a GET for /api/games is
// dispatched with an optional bearer token and If-None-Match. Any answer other than 200 must carry
// an empty body, which is what a 304 needs.
Served getGames(Store& store, const std::string& token = "", const std::string& ifNoneMatch = "") {
  Router router;
  addRoutes(router, store);
  Request request;
  request.method = "GET";
  request.path = request.target = "/api/games";
  if (!token.empty()) request.headers.emplace("Authorization", "Bearer " + token);
  if (!ifNoneMatch.empty()) request.headers.emplace("If-None-Match", ifNoneMatch);
  Response response;
  auto found = router.match(request);
  // The route must be found, or dispatch would be handed no route.
  EXPECT_NE(found.route, nullptr);
  router.dispatch(found, request, response);
  Served served{response.status, response.headerValue("ETag"),
                response.headerValue("Cache-Control")};
  std::string body = response.bodyText();
  if (response.status == 200)
    served.body = nlohmann::json::parse(body);
  else
    EXPECT_EQ(body, "");
  return served;
}

class StoreGameList : public ::testing::Test {
 protected:
  // Both stores open the same folder, so they share one database; the single published game
  // inserted through the first store is what every list shows at the start.
  void SetUp() override {
    one = folder.open();
    two = folder.open();
    ASSERT_TRUE(one && two);
    data::Game game;
    game.id = "rice-farm";
    game.title = "Rice Farm";
    game.price = 0;
    game.published = true;
    ASSERT_TRUE(one->data->catalogue.insert(game));
  }

  StoreFolder folder;
  std::unique_ptr<Store> one, two;
};

TEST_F(StoreGameList, TagFollowsTheCatalogueAcrossStores) {
  Served first = getGames(*one);
  ASSERT_EQ(first.status, 200);
  ASSERT_FALSE(first.etag.empty());
  EXPECT_EQ(first.cacheControl, "no-cache");
  // Store two builds its list on its own, yet must arrive at the same tag for the same catalogue.
  EXPECT_EQ(getGames(*two).etag, first.etag) << "the same list has the same tag in every process";
  EXPECT_EQ(getGames(*one, "", first.etag).status, 304);
  // A weak form of the same tag still matches.
  EXPECT_EQ(getGames(*one, "", "W/" + first.etag).status, 304) << "compared the weak way";
  EXPECT_EQ(getGames(*one, "", "\"other\"").status, 200);

  // Each kind of change that the list shows, made by the other store, is seen at once.
  std::string tag = first.etag;
  // The change is made through store two, then store one is asked with the last tag seen. A fresh
  // 200 with a new tag must come back, and that tag becomes the one the next change is checked
  // against. Each step is therefore compared with the step before it, not with the first list.
  auto changedBy = [&](const char* what, auto change) {
    change();
    Served after = getGames(*one, "", tag);
    EXPECT_EQ(after.status, 200) << what;
    EXPECT_NE(after.etag, tag) << what;
    tag = after.etag;
    return after.body;
  };
  // find gives a result that holds an optional; value().value() throws, and so fails the test, if
  // either one is empty.
  auto game = two->data->catalogue.find("rice-farm").value().value();
  game.title = "Rice Farm 2";
  EXPECT_EQ(changedBy("edit",
                      [&] { ASSERT_TRUE(two->data->catalogue.update(game)); })["games"][0]["title"],
            "Rice Farm 2");
  // The build is filed under "win", so the answer must show its version at builds.win.
  data::Build build{"1.0.1", 2048, std::string(64, 'a'), "farm.exe", "farm.zip", 5, 0};
  EXPECT_EQ(changedBy("build",
                      [&] {
                        ASSERT_TRUE(two->data->catalogue.replaceBuild("rice-farm", "win", build));
                      })["games"][0]["builds"]["win"]["version"],
            "1.0.1");
  // An unpublished game drops out of the list, so "games" is empty. Publishing it again is a
  // change of its own and gets a new tag.
  game.published = false;
  EXPECT_EQ(
      changedBy("hide", [&] { ASSERT_TRUE(two->data->catalogue.update(game)); })["games"].size(),
      0u);
  game.published = true;
  changedBy("publish", [&] { ASSERT_TRUE(two->data->catalogue.update(game)); });
  // Removing the game empties the list again, with yet another tag.
  EXPECT_EQ(
      changedBy("remove", [&] { ASSERT_TRUE(two->data->catalogue.remove("rice-farm")); })["games"]
          .size(),
      0u);
}

TEST_F(StoreGameList, APersonsOwnMembersStayTheirs) {
  auto buyer = one->data->accounts.create("buyer@zuvo.test", "ผู้ซื้อ", std::nullopt, 1);
  auto other = one->data->accounts.create("other@zuvo.test", "อีกคน", std::nullopt, 1);
  ASSERT_TRUE(buyer && other);
  std::string buyerToken = createSession(*one, *buyer).value();
  std::string otherToken = createSession(*one, *other).value();
  Served stranger = getGames(*one);
  Served before = getGames(*one, buyerToken);
  // An answer for a signed-in person is marked private, so a shared cache must not store it.
  EXPECT_EQ(before.cacheControl, "private, no-cache");
  EXPECT_EQ(before.body, stranger.body) << "nothing of their own yet";

  // The claim is made through the other store: it is no catalogue change.
  ASSERT_TRUE(two->data->orders.grantFree(*buyer, "rice-farm", 7));
  // before.etag is the buyer's tag from before the grant. The grant was made through store two,
  // yet store one's answer must now differ from it.
  Served owned = getGames(*one, buyerToken, before.etag);
  ASSERT_EQ(owned.status, 200) << "the person's answer changed, so their old tag no longer matches";
  EXPECT_NE(owned.etag, stranger.etag);
  EXPECT_EQ(owned.body["games"][0]["license"]["kind"], "free");
  EXPECT_EQ(owned.body["games"][0]["pending_order"], false);
  EXPECT_EQ(getGames(*one, buyerToken, owned.etag).status, 304);

  // The other person sends the buyer's tag and must get a full answer that carries no licence.
  Served others = getGames(*two, otherToken, owned.etag);
  ASSERT_EQ(others.status, 200) << "another person's tag never matches this one's answer";
  EXPECT_FALSE(others.body["games"][0].contains("license"));
  // A stranger's answer is still byte for byte the one from before the grant.
  EXPECT_EQ(getGames(*one).body, stranger.body) << "the shared copy holds nobody's licence";
}

// The person's endings are spliced into the prepared text at the right records, first and
// last included, and the result is the same JSON as built whole.
TEST(StorePreparedGames, PersonalAnswerSplicesEachRecord) {
  // The titles hold a quote and a closing brace inside JSON strings, so the splicing must not take
  // these for the end of a record.
  std::vector<data::Game> games(4);
  for (size_t i = 0; i < games.size(); i++) {
    games[i].id = "game-" + std::to_string(i);
    games[i].title = "เกม \"" + std::to_string(i) + "\"}";
  }
  auto prepared = std::make_shared<const PreparedGames>(prepareGames(1, games));
  PersonalGames personal;
  personal.licences["game-0"] = {{"kind", "free"}, {"granted_at", 5}};
  personal.pending.insert("game-2");
  personal.licences["game-3"] = {{"kind", "lifetime"}, {"granted_at", 6}};
  // A licence for an id that is not in the list must leave no trace, since the expected JSON below
  // visits only listed games.
  personal.licences["gone"] = {{"kind", "free"}, {"granted_at", 1}};  // no longer listed
  GameListAnswer answer = personalAnswer(prepared, personal);
  std::string text;
  for (std::string_view piece : answer.pieces) text += piece;
  // The expected list is built whole: each public record, plus its licence if one exists, and
  // pending_order always.
  nlohmann::json expected = nlohmann::json::array();
  for (const auto& game : games) {
    nlohmann::json record = publicGameJson(game);
    if (personal.licences.contains(game.id)) record["license"] = personal.licences[game.id];
    record["pending_order"] = personal.pending.contains(game.id);
    expected.push_back(record);
  }
  EXPECT_EQ(nlohmann::json::parse(text), (nlohmann::json{{"games", expected}}));
  // The spliced answer's tag equals personalTag for the same data, and it differs from the shared
  // list's tag.
  EXPECT_EQ(answer.etag, personalTag(*prepared, personal));
  EXPECT_NE(answer.etag, prepared->etag);
  personal.pending.clear();
  // Emptying the pending set alone changes the tag, so the personal tag depends on pending orders
  // as well as licences.
  EXPECT_NE(personalTag(*prepared, personal), answer.etag);
}

// Each header is checked against the tag "abc" in quotes. An exact match, a weak form, a member of
// a list (with or without a space) and * all hit. A longer tag, an unquoted value, an empty header
// and an unclosed quote all miss.
TEST(StoreEntityTag, IfNoneMatchLists) {
  const struct {
    const char* sent;
    bool hits;
  } cases[] = {
      {"\"abc\"", true}, {"W/\"abc\"", true}, {"\"x\", \"abc\"", true},
      {"*", true},       {"\"abcd\"", false}, {"abc", false},
      {"", false},       {"\"ab", false},     {"\"x\",W/\"abc\"", true},
  };
  for (const auto& item : cases)
    EXPECT_EQ(noneMatchHits(item.sent, "\"abc\""), item.hits) << item.sent;
  // Even * misses when the answer has an empty tag.
  EXPECT_FALSE(noneMatchHits("*", "")) << "an answer without a tag is never matched";
}

}  // namespace
}  // namespace zuvo::store
