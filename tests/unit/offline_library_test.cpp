// The kept store answers behind the library without the store.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace zuvo
