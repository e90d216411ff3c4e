// The kept store answers behind the library without the store.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/offline_library.h"
#include "support.h"

namespace zuvo {
namespace {

using nlohmann::json;

TEST(OfflineLibrary, KeepsEachAnswerAndForgetsThemAll) {
  testing::TempDir dir;
  OfflineLibrary kept(dir.path() / "library.json");
  EXPECT_EQ(kept.read().text, "null") << "nothing kept yet";

  kept.remember("config", R"({"store_name":"ร้าน"})");
  EXPECT_EQ(kept.read().text, "null") << "settings alone give no library";

  kept.remember("user", R"({"name":"นก"})");
  kept.remember("games", R"({"games":[{"id":"a"}]})");
  kept.remember("games", R"({"games":[{"id":"b"}]})");
  kept.remember("user", "not json");  // a damaged answer leaves the kept one
  EXPECT_EQ(json::parse(kept.read().text),
            json::parse(R"({"user":{"name":"นก"},"config":{"store_name":"ร้าน"},)"
                        R"("games":{"games":[{"id":"b"}]}})"));

  // Another launcher reading the same folder sees the same.
  EXPECT_EQ(json::parse(OfflineLibrary(dir.path() / "library.json").read().text),
            json::parse(kept.read().text));

  kept.forget();
  EXPECT_EQ(kept.read().text, "null");
  kept.remember("user", R"({"name":"แก้ว"})");
  EXPECT_EQ(json::parse(kept.read().text),
            json::parse(R"({"user":{"name":"แก้ว"},"config":{"store_name":"ร้าน"},"games":{}})"))
      << "the next person gets the store's settings, not the games before";
}

TEST(OfflineLibrary, ADamagedFileIsAnEmptyOne) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "library.json") << "{\"user\":";
  OfflineLibrary kept(dir.path() / "library.json");
  EXPECT_EQ(kept.read().text, "null");
  kept.remember("user", R"({"name":"นก"})");
  EXPECT_EQ(json::parse(kept.read().text)["user"]["name"], "นก");
}

// A parser that follows nesting on the stack falls over long before 100,000 levels.
std::string nested(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(OfflineLibrary, DeeplyNestedJsonIsRefusedNotFollowed) {
  testing::TempDir dir;
  // A kept file nested that deep is a damaged one.
  std::ofstream(dir.path() / "library.json")
      << R"({"user":{"name":"นก"},"games":)" + nested(100000) + "}";
  OfflineLibrary damaged(dir.path() / "library.json");
  EXPECT_EQ(damaged.read().text, "null");

  // An answer nested that deep is not kept; the one kept before stays.
  OfflineLibrary kept(dir.path() / "other.json");
  kept.remember("games", R"({"games":[{"id":"a"}]})");
  kept.remember("games", nested(100000));
  EXPECT_EQ(json::parse(kept.read().text)["games"], json::parse(R"({"games":[{"id":"a"}]})"));
  EXPECT_EQ(json::parse(OfflineLibrary(dir.path() / "other.json").read().text)["games"],
            json::parse(R"({"games":[{"id":"a"}]})"));
}

// Each member is taken only with the type the launcher writes; one of another type is as if
// never kept, and never stops the answers beside it from being read or replaced.
TEST(OfflineLibrary, MembersOfAnotherTypeAreDropped) {
  struct Case {
    const char* file;
    const char* games;  // the kept game list afterwards, as JSON text
  } cases[] = {
      {R"({"user":{"name":"นก"},"games":{"games":[]},"games_etag":5})", R"({"games":[]})"},
      {R"({"user":{"name":"นก"},"games":{"games":[]},"games_etag":null})", R"({"games":[]})"},
      {R"({"user":{"name":"นก"},"games":"many","games_etag":"\"a\""})", "null"},
      {R"({"user":{"name":"นก"},"games":{"games":[]},"config":[1]})", R"({"games":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing::TempDir dir;
    std::ofstream(dir.path() / "library.json") << c.file;
    OfflineLibrary kept(dir.path() / "library.json");
    auto games = kept.kept("games");
    EXPECT_EQ(games ? json::parse(games->text) : json(), json::parse(c.games));
    if (games) EXPECT_EQ(games->etag, "");
    auto read = json::parse(kept.read().text);
    EXPECT_EQ(read["user"], json::parse(R"({"name":"นก"})"));
    EXPECT_TRUE(read["config"].is_object());
    EXPECT_TRUE(read["games"].is_object());

    // A new answer replaces the damaged one and keeps its tag.
    EXPECT_NO_THROW(kept.remember("games", R"({"games":[{"id":"b"}]})", "\"b\""));
    auto again = OfflineLibrary(dir.path() / "library.json").kept("games");
    ASSERT_TRUE(again);
    EXPECT_EQ(json::parse(again->text), json::parse(R"({"games":[{"id":"b"}]})"));
    EXPECT_EQ(again->etag, "\"b\"");
  }
}

// A kept file that a crash or an edit left unreadable must not hide the games on this
// computer: the library without the store falls back to them, each under its id.
TEST(OfflineLibrary, ADamagedFileFallsBackToTheInstalledGames) {
  const std::map<std::string, InstalledGame> installed = {{"a", {"1.0", "a.sh", 1}},
                                                          {"b", {"2.0", "b.sh", 2}}};
  struct Case {
    const char* file;
    std::vector<std::string> ids;  // the ids in the game list read back, in order
  } cases[] = {
      {"", {"a", "b"}},
      {"{\"user\":{\"name\":\"นก\"},\"games\":{\"ga", {"a", "b"}},
      {"\x7f"
       "ELF garbage",
       {"a", "b"}},
      {"[1,2,3]", {"a", "b"}},
      {R"({"config":{"store_name":"ร้าน"}})", {"a", "b"}},
      // A kept list keeps its entries; an installed game it lacks is added after them.
      {R"({"user":{"name":"นก"},"games":{"games":[{"id":"b","title":"บี","license":{}}]}})",
       {"b", "a"}},
      {R"({"user":{"name":"นก"},"games":{"games":"many"}})", {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing::TempDir dir;
    std::ofstream(dir.path() / "library.json") << c.file;
    OfflineLibrary kept(dir.path() / "library.json");
    auto read = json::parse(kept.read(installed).text);
    ASSERT_TRUE(read.is_object());
    EXPECT_TRUE(read["user"].is_object());
    EXPECT_TRUE(read["config"].is_object());
    ASSERT_TRUE(read["games"]["games"].is_array());
    std::vector<std::string> ids;
    for (const auto& game : read["games"]["games"]) {
      ids.push_back(game.value("id", ""));
      // Each is shown by its title and can be played: it was installed with the store's leave.
      EXPECT_TRUE(game["title"].is_string());
      EXPECT_FALSE(game["license"].is_null());
    }
    EXPECT_EQ(ids, c.ids);
  }

  // Nothing installed and nothing kept is still no library.
  testing::TempDir dir;
  std::ofstream(dir.path() / "library.json") << "{\"user\":";
  EXPECT_EQ(OfflineLibrary(dir.path() / "library.json").read({}).text, "null");
}

}  // namespace
}  // namespace zuvo
