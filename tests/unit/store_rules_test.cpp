// The shared game-id and version rules, and the catalogue's extra rule for new ids.

#include <gtest/gtest.h>

#include <string>

#include "base/rules.h"
#include "store/shop/games.h"

namespace zuvo::store {
namespace {

TEST(Rules, GameIds) {
  struct Case {
    std::string id;
    bool accepted;      // by every operation on a game (launcher and store)
    bool newCatalogue;  // as the id of a new game in the catalogue
  };
  const Case cases[] = {
      {"ab", true, true},
      {"a", false, false},
      {"", false, false},
      {"space-war-2", true, true},
      {"9lives", true, true},
      {"-ab", true, false},  // the operations allow a leading "-", a new game does not
      {"ab-", true, true},
      {"--", true, false},
      {std::string(32, 'a'), true, true},
      {std::string(33, 'a'), false, false},
      {"Ab", false, false},
      {"a_b", false, false},
      {"a b", false, false},
      {"a/b", false, false},
      {"a.b", false, false},
      {"\xE0\xB8\x81\xE0\xB8\x82", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isGameId(c.id), c.accepted) << c.id;
    EXPECT_EQ(isNewGameId(c.id), c.newCatalogue) << c.id;
  }
}

TEST(Rules, Versions) {
  struct Case {
    std::string version;
    bool accepted;
  };
  const Case cases[] = {
      {"1", true},
      {"1.2.3", true},
      {"1.0.0-beta+7", true},
      {"V2.B", true},
      {".", false},
      {"..", false},
      {"-", false},
      {"+", false},
      {"beta", false},
      {std::string(32, '9'), true},
      {std::string(33, '9'), false},
      {"", false},
      {"1.0 beta", false},
      {"1/2", false},
      {"1_2", false},
      {"1.0\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isVersion(c.version), c.accepted) << c.version;
}

}  // namespace
}  // namespace zuvo::store
