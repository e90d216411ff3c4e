// The store's text checks: e-mail addresses, archive entry paths, clean text and lengths,
// LIKE escapes, and the body limit of each path.

#include <gtest/gtest.h>

#include <string>

#include "base/log.h"
#include "store/routes/exchange.h"
#include "store/routes/routes.h"
#include "store/shop/text.h"

namespace zuvo::store {
namespace {

// An address needs exactly one @ with something before it, a domain with an inner dot at neither
// end, and no space, angle bracket, quote or semicolon. The last case is 2 + 252 + 4 = 258
// characters.
TEST(StoreText, EmailAddresses) {
  struct Case {
    std::string email;
    bool accepted;
  };
  const Case cases[] = {
      {"a@b.co", true},
      {"first.last+tag@example.co.th", true},
      {"no-at.example.com", false},
      {"two@@example.com", false},
      {"a@b@example.com", false},
      {"@example.com", false},
      {"a@nodot", false},
      {"a@.example.com", false},
      {"a@example.com.", false},
      {"a b@example.com", false},
      {"a<b@example.com", false},
      {"a\"b@example.com", false},
      {"a;b@example.com", false},
      {"a@" + std::string(252, 'x') + ".com", false},  // over 254 characters
  };
  for (const auto& c : cases) EXPECT_EQ(isEmail(c.email), c.accepted) << c.email;
}

// Entry paths must be non-empty and relative, split only by "/", and have no empty, "." or ".."
// part. They must also have no drive prefix or control byte and be valid UTF-8; a 256-character
// name is refused.
TEST(StoreText, EntryPaths) {
  struct Case {
    std::string entry;
    bool accepted;
  };
  const Case cases[] = {
      {"Game.exe", true},
      {"bin/x64/Game.exe", true},
      {"เกม/เล่น.exe", true},
      {"", false},
      {"/Game.exe", false},
      {"bin/", false},
      {"bin//Game.exe", false},
      {"./Game.exe", false},
      {"bin/../Game.exe", false},
      {"..", false},
      {"bin\\Game.exe", false},
      {"C:Game.exe", false},
      {"bin/Game\x01.exe", false},
      {"bin/\xFF.exe", false},
      {std::string(256, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isEntryPath(c.entry), c.accepted) << c.entry;
}

// utf8Length counts code points, so "ร้านเกม" gives 7 because its tone mark counts on its own, and
// it returns -1 for invalid UTF-8. isCleanText's second argument lets newline and tab through,
// while other control bytes, DEL included, are refused either way.
TEST(StoreText, CleanTextAndLength) {
  EXPECT_EQ(utf8Length("abc"), 3);
  EXPECT_EQ(utf8Length("ร้านเกม"), 7);
  EXPECT_EQ(utf8Length("\xF0\x9F\x8E\xAE"), 1);  // one code point outside the BMP
  EXPECT_EQ(utf8Length("\xC0\xAF"), -1);         // overlong "/"
  EXPECT_EQ(utf8Length("\xED\xA0\x80"), -1);     // a surrogate
  EXPECT_EQ(utf8Length("\xE0\xB8"), -1);         // cut short
  EXPECT_TRUE(isCleanText("สวัสดี world", false));
  EXPECT_FALSE(isCleanText("two\nlines", false));
  EXPECT_TRUE(isCleanText("two\nlines\tand tab", true));
  EXPECT_FALSE(isCleanText("bell\x07", true));
  EXPECT_FALSE(isCleanText("delete\x7F", true));
  // trim removes spaces, tabs, CR and LF from both ends, and asciiLower leaves non-ASCII bytes
  // unchanged.
  EXPECT_EQ(trim(" \t name \r\n"), "name");
  EXPECT_EQ(asciiLower("MiXeD ก"), "mixed ก");
}

TEST(StoreText, LikeEscape) {
  // Each %, _ and backslash gets a backslash before it, so LIKE matches them literally.
  EXPECT_EQ(likeEscape("50%_off\\"), "50\\%\\_off\\\\");
  EXPECT_EQ(likeEscape("plain"), "plain");
}

// Each control byte, including NUL, ESC, DEL, tab, CR and LF, becomes \x with two lower-case hex
// digits. Printable and multibyte UTF-8 text is kept as it is, so one message stays one log line.
TEST(StoreText, LoggedTextKeepsToOneLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"GET /api/config 200", "GET /api/config 200"},
      {"a\nb\r\n", "a\\x0ab\\x0d\\x0a"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[31m\x7f\t", "\\x1b[31m\\x7f\\x09"},
      {"ร้าน", "ร้าน"},
  };
  for (const auto& [text, logged] : cases) EXPECT_EQ(escapeControls(text), logged) << text;
}

// The route table's limits, and who may send a large body: asked before any is admitted.
TEST(StoreText, BodyLimits) {
  // A default Store is enough because the test only inspects the table that addRoutes builds and
  // sends no request through it.
  Store store;
  Router router;
  addRoutes(router, store);
  // 24u << 20 is 24 MiB, then 6 MiB and 14 MiB; 64u << 10 is 64 KiB, the limit of ordinary routes.
  const struct {
    const char* method;
    const char* path;
    size_t limit;
    bool largeBodyChecked;
  } cases[] = {
      {"PUT", "/api/admin/builds/part", 24u << 20, true}, {"POST", "/api/orders", 6u << 20, true},
      {"POST", "/api/admin/images", 14u << 20, true},     {"POST", "/api/login", 64u << 10, false},
      {"GET", "/api/orders/1/slip", 64u << 10, false},  // exact paths only
  };
  for (const auto& item : cases) {
    Request request;
    request.method = item.method;
    request.path = item.path;
    auto found = router.match(request);
    ASSERT_NE(found.route, nullptr) << item.path;
    EXPECT_EQ(found.route->bodyLimit, item.limit) << item.path;
    // bool() checks whether a large-body refusal check is set on the route, and only the
    // large-limit routes have one.
    EXPECT_EQ(bool(found.route->largeBodyRefusal), item.largeBodyChecked) << item.path;
  }
}

}  // namespace
}  // namespace zuvo::store
