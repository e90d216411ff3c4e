#include "core/unzip.h"

#include <unistd.h>

#include "core/quote.h"
#include "games_support.h"

namespace zuvo {
namespace {

using namespace zuvo::testing;

class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    archive = temp.path() / "game.zip";
    destination = temp.path() / "out" / "game";
    outside = temp.path() / "out";
  }
  TempDir temp;
  fs::path archive, destination, outside;
};

struct Case {
  std::string what;
  std::vector<ZipEntry> entries;
  std::string error;                         // empty: extraction succeeds
  std::function<void(const fs::path&)> check;  // runs on the destination afterwards
};

TEST_F(UnzipTest, TableOfOrdinaryAndHostileArchives) {
  std::vector<Case> cases = {
      {"ordinary files, folders and an inner link",
       {folder("data/"), file("data/a.txt", "alpha"), file("bin/run", "#!", 0755),
        link("bin/data", "../data"), file("empty", "")},
       "",
       [](const fs::path& d) {
         EXPECT_EQ(slurp(d / "data/a.txt"), "alpha");
         EXPECT_EQ(modeOf(d / "bin/run"), 0755u);
         EXPECT_EQ(modeOf(d / "data/a.txt"), 0644u);
         EXPECT_EQ(fs::read_symlink(d / "bin/data"), "../data");
         EXPECT_EQ(modeOf(d / "data"), 0755u);
         EXPECT_TRUE(fs::is_regular_file(d / "empty"));
       }},
      {"'..' as the first part", {file("ok.txt", "1"), file("../evil.txt", "x")},
       "bad path \"../evil.txt\"",
       [](const fs::path& d) {
         EXPECT_TRUE(fs::exists(d / "ok.txt"));  // earlier entries stay for the caller
         EXPECT_FALSE(fs::exists(d.parent_path() / "evil.txt"));
       }},
      {"climbing out in the middle", {file("a/../../evil.txt", "x")},
       "bad path \"a/../../evil.txt\"",
       [](const fs::path& d) { EXPECT_FALSE(fs::exists(d.parent_path() / "evil.txt")); }},
      {"one '..' in the middle stays inside", {file("a/../b.txt", "b")}, "",
       [](const fs::path& d) { EXPECT_EQ(slurp(d / "b.txt"), "b"); }},
      {"a name starting with '/'", {file("/abs.txt", "a")}, "",
       [](const fs::path& d) { EXPECT_EQ(slurp(d / "abs.txt"), "a"); }},
      {"macOS clutter is skipped even when it would be refused",
       {file("__MACOSX/../../evil", "x"), file("../._evil", "x"), file("dir/._meta", "x"),
        file("dir/real", "r")},
       "",
       [](const fs::path& d) {
         EXPECT_FALSE(fs::exists(d / "dir/._meta"));
         EXPECT_EQ(slurp(d / "dir/real"), "r");
         EXPECT_FALSE(fs::exists(d.parent_path() / "._evil"));
       }},
      {"a link with an absolute target", {link("l", "/etc/passwd")}, "bad link \"l\"",
       [](const fs::path& d) { EXPECT_FALSE(fs::is_symlink(d / "l")); }},
      {"a link climbing above the destination", {link("a/l", "../../x")}, "bad link \"a/l\"",
       nullptr},
      {"a file written through a link the archive made",
       // each link stays inside by the lexical rule, but together "l" names the parent
       {link("sub/x", ".."), link("d", "sub/x"), link("l", "d/.."), file("l/evil.txt", "x")},
       "bad path \"l/evil.txt\"",
       [](const fs::path& d) { EXPECT_FALSE(fs::exists(d.parent_path() / "evil.txt")); }},
      {"a folder made through a link", {link("sub/x", ".."), link("d", "sub/x"),
                                         link("l", "d/.."), folder("l/newdir/")},
       "bad path \"l/newdir/\"",
       [](const fs::path& d) { EXPECT_FALSE(fs::exists(d.parent_path() / "newdir")); }},
      {"a second entry of the same name as a link",
       {link("sub/x", ".."), link("d", "sub/x"), link("victim", "d/../victim.txt"),
        file("./victim", "overwritten")},
       "bad path \"./victim\"",
       [](const fs::path& d) { EXPECT_EQ(slurp(d.parent_path() / "victim.txt"), "precious"); }},
      {"Windows-made entries: read-only and ordinary files, a folder by attribute",
       {dosFile("ro.txt", "r", true), dosFile("rw.txt", "w", false),
        {"dosdir", "", ZIP_OPSYS_DOS, 0x10}},
       "",
       [](const fs::path& d) {
         EXPECT_EQ(modeOf(d / "ro.txt"), 0644u);
         EXPECT_EQ(modeOf(d / "rw.txt"), 0644u);
         EXPECT_TRUE(fs::is_directory(d / "dosdir"));
       }},
      {"a bundle whose executables lost their bits",
       {file("Game.app/Contents/MacOS/Game", "bin", 0644),
        file("Game.app/Contents/Resources/icon", "png", 0644),
        {"Game.app/Contents/MacOS/helper", "h", 42, 0}},  // a maker without modes
       "",
       [](const fs::path& d) {
         EXPECT_EQ(modeOf(d / "Game.app/Contents/MacOS/Game"), 0755u);
         EXPECT_EQ(modeOf(d / "Game.app/Contents/MacOS/helper"), 0755u);
         EXPECT_EQ(modeOf(d / "Game.app/Contents/Resources/icon"), 0644u);
       }},
      {"an empty archive", {}, "",
       [](const fs::path& d) {
         EXPECT_TRUE(fs::is_directory(d));
         EXPECT_TRUE(fs::is_empty(d));
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(outside);
    spit(outside / "victim.txt", "precious");
    writeZip(archive, c.entries);
    auto result = unzip(archive, destination);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
    }
    EXPECT_EQ(slurp(outside / "victim.txt"), "precious");
    if (c.check) c.check(destination);
  }
}

TEST_F(UnzipTest, LinksAlreadyInTheDestinationAreNeverFollowed) {
  // A destination that already holds links to the outside (say, from an earlier archive).
  fs::create_directories(destination);
  fs::create_directories(outside / "elsewhere");
  spit(outside / "secret.txt", "precious");
  fs::create_directory_symlink(outside / "elsewhere", destination / "dir");
  fs::create_symlink(outside / "secret.txt", destination / "file");

  for (const auto& [entry, message] : std::vector<std::pair<ZipEntry, std::string>>{
           {file("dir/evil.txt", "x"), "bad path \"dir/evil.txt\""},
           {file("dir/deeper/evil.txt", "x"), "bad path \"dir/deeper/evil.txt\""},
           {file("file", "overwritten"), "bad path \"file\""},
       }) {
    SCOPED_TRACE(entry.name);
    writeZip(archive, {entry});
    auto result = unzip(archive, destination);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, message);
  }
  EXPECT_TRUE(fs::is_empty(outside / "elsewhere"));
  EXPECT_EQ(slurp(outside / "secret.txt"), "precious");
}

TEST_F(UnzipTest, DamagedArchivesFail) {
  // A stored entry with one byte changed: the CRC check of the reader catches it.
  writeZip(archive, {file("fine.txt", "ok"),
                     {"broken.bin", "MARKER-0123456789", ZIP_OPSYS_UNIX, 0100644u << 16, true}});
  std::string bytes = slurp(archive);
  auto at = bytes.find("MARKER-0123456789");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';
  spit(archive, bytes);
  auto result = unzip(archive, destination);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find(quote("broken.bin")), std::string::npos);
  EXPECT_NE(result.error().message.find("CRC"), std::string::npos) << result.error().message;

  // Not a zip at all: refused before the destination is made.
  fs::remove_all(outside);
  spit(archive, "this is not a zip archive, just text");
  result = unzip(archive, destination);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(fs::exists(destination));

  result = unzip(temp.path() / "missing.zip", destination);
  EXPECT_FALSE(result.has_value());
}

TEST_F(UnzipTest, NamesAreQuotedInMessages) {
  writeZip(archive, {file("../we\"ird\n.txt", "x")});
  auto result = unzip(archive, destination);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "bad path \"../we\\\"ird\\n.txt\"");
}

}  // namespace
}  // namespace zuvo
