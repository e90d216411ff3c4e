// A game on Windows from the store to the player and away again, under a Thai data folder
// and Thai names; and a running game, whose folder neither an update nor an uninstall may
// touch.

#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/files.h"
#include "base/sha256.h"
#include "core/app.h"
#include "core/install/unzip.h"
#include "games_support.h"
#include "platform/system/files.h"
#include "windows/windows_support.h"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using namespace zuvo::testing;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kCloseGameFirst = "ปิดเกมก่อนแล้วค่อยอัปเดต";
constexpr const char* kCannotRemove = "ลบไม่ได้ ปิดเกมก่อนแล้วลองใหม่";
constexpr const char* kEntryMissing = "ไฟล์เกมบนเซิร์ฟเวอร์ไม่ครบ";
const std::string kEntry = "เกม/เกม.exe";

class WindowsGamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _putenv_s("ZUVO_SERVER", server.url().c_str());
    app = App::create(data, platform::FolderOperations{});
    app->ctx = &shell;
  }
  void TearDown() override { _putenv_s("ZUVO_SERVER", ""); }

  // The build the store hands out: the stand-in game, and `stay.txt` when it should keep
  // running until the test lets it go.
  void serve(const std::string& newVersion, bool stays) {
    std::vector<ZipEntry> entries = {file(kEntry, readFile(testGame()).value(), 0755),
                                     dosFile("เกม/ข้อมูล/อ่านอย่างเดียว.txt", "ro", true)};
    if (stays) entries.push_back(file("เกม/stay.txt", "stay"));
    fs::path made = temp.path() / "made.zip";
    writeZip(made, entries);
    std::lock_guard lock(mu);
    archive = readFile(made).value();
    version = newVersion;
  }

  json install(const std::string& id) {
    shell.clear();
    auto started = app->Install(id);
    EXPECT_TRUE(started.has_value()) << started.error().message;
    json last = shell.waitFinished(id);
    EXPECT_TRUE(waitKeyFree(app->jobs(), id));
    return last;
  }

  bool waitFor(const fs::path& path) {
    for (int i = 0; i < 200; i++) {
      if (fs::exists(path)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  fs::path gameFolder(const std::string& id) { return app->dir / "games" / pathFromUtf8(id); }

  TempDir temp;
  fs::path data = temp.path() / u8"ผู้เล่น ทดสอบ" / "Zuvo";
  EventShell shell;
  std::mutex mu;
  std::string archive, version = "1.0", entry = kEntry;
  StoreStandIn server{[this](const std::string& path) {
    std::lock_guard lock(mu);
    if (!path.starts_with("/api/download/") || !path.ends_with("/win"))
      return StoreStandIn::Answer{.status = 404, .headers = {}, .body = {}};
    return StoreStandIn::Answer{200,
                                {{"X-Version", version},
                                 {"X-Entry", entry},
                                 {"X-Sha256", sha256Hex(archive)},
                                 {"Content-Type", "application/zip"}},
                                archive};
  }};
  std::unique_ptr<App> app;
};

TEST_F(WindowsGamesTest, AThaiPathFromDownloadToUninstall) {
  serve("1.0", false);
  json last = install("thai-game");
  EXPECT_FALSE(last.contains("error")) << last;
  fs::path folder = gameFolder("thai-game") / u8"เกม";
  ASSERT_TRUE(fs::exists(folder / u8"เกม.exe"));
  // Unpacked files never keep the read-only attribute.
  DWORD attributes = GetFileAttributesW((folder / u8"ข้อมูล" / u8"อ่านอย่างเดียว.txt").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(app->Installed().at("thai-game").entry, kEntry);
  EXPECT_GT(app->InstalledSize("thai-game"), 0);

  ASSERT_TRUE(app->Play("thai-game"));
  ASSERT_TRUE(waitFor(folder / "played.txt"));  // started in its own folder
  std::this_thread::sleep_for(200ms);           // and ended
  EXPECT_EQ(readFile(folder / "played.txt").value_or(""), (folder / u8"เกม.exe").string());

  ASSERT_TRUE(app->Uninstall("thai-game"));
  EXPECT_FALSE(fs::exists(gameFolder("thai-game")));
  EXPECT_FALSE(app->Installed().contains("thai-game"));
}

// Windows refuses paths of 260 characters or more unless they are written in their long
// form; games ship folders that deep beneath a player's profile.
TEST_F(WindowsGamesTest, AGameDeeperThanWindowsShortPathsInstallsVerifiesAndGoes) {
  std::string deep = "เกม";
  for (int level = 0; level < 6; level++)
    deep += "/ข้อมูลของด่านที่" + std::to_string(level) + "_textures";
  const std::string name = deep + "/พื้นผิว.dat";
  {
    std::lock_guard lock(mu);
    fs::path made = temp.path() / "deep.zip";
    writeZip(made, {file(kEntry, readFile(testGame()).value(), 0755), file(name, "deep")});
    archive = readFile(made).value();
  }
  ASSERT_GT((gameFolder("deep-game") / pathFromUtf8(name)).wstring().size(), 260u);

  json last = install("deep-game");
  ASSERT_FALSE(last.contains("error")) << last;
  std::wstring longForm =
      L"\\\\?\\" +
      fs::absolute(gameFolder("deep-game") / pathFromUtf8(name)).make_preferred().wstring();
  EXPECT_NE(GetFileAttributesW(longForm.c_str()), INVALID_FILE_ATTRIBUTES);

  shell.clear();
  ASSERT_TRUE(app->VerifyGame("deep-game"));
  json verified = shell.waitFinished("deep-game");
  EXPECT_FALSE(verified.contains("error")) << verified;
  ASSERT_TRUE(waitKeyFree(app->jobs(), "deep-game"));

  ASSERT_TRUE(app->Uninstall("deep-game"));
  EXPECT_FALSE(fs::exists(gameFolder("deep-game")));
}

TEST_F(WindowsGamesTest, ARunningGamesFolderIsLeftAsItWas) {
  serve("1.0", true);
  ASSERT_FALSE(install("busy-game").contains("error"));
  fs::path folder = gameFolder("busy-game") / u8"เกม";
  ASSERT_TRUE(app->Play("busy-game"));
  ASSERT_TRUE(waitFor(folder / "played.txt"));

  serve("2.0", false);
  json update = install("busy-game");
  auto uninstalled = app->Uninstall("busy-game");
  if (underWine() && !update.contains("error")) {
    // Wine moves the folder of a running program, which Windows refuses; the messages for
    // that refusal are checked on Linux through the folder operations' seam (InstallTest,
    // InstalledTest). Here: the game was not harmed by what Wine allowed.
    GTEST_SKIP() << "Wine moved a running game's folder; Windows refuses";
  }
  EXPECT_EQ(update.value("error", ""), kCloseGameFirst) << update;
  ASSERT_FALSE(uninstalled);
  EXPECT_EQ(uninstalled.error().message, kCannotRemove);
  EXPECT_EQ(app->Installed().at("busy-game").version, "1.0");
  EXPECT_TRUE(fs::exists(folder / u8"เกม.exe"));
  EXPECT_TRUE(fs::exists(folder / u8"ข้อมูล" / u8"อ่านอย่างเดียว.txt"));
  fs::remove(folder / "stay.txt");  // the game ends
}

TEST_F(WindowsGamesTest, NamesWindowsReadsOtherwiseAreRefusedBeforeAnyJoin) {
  // Archive entries: each stops the extraction with the bad-path message, nothing outside.
  // "\\" is a separator on every system, so "\\x.txt" reads as "/x.txt" and lands inside
  // the destination, as it does on Linux.
  struct Case {
    std::string name;
    bool inside = false;
  };
  const Case entries[] = {{"C:/x.txt"},
                          {"C:x.txt"},
                          {"game\\..\\..\\x.txt"},
                          {"\\x.txt", true},
                          {"game/CON"},
                          {"game/nul.txt"},
                          {"game/COM1.log"},
                          {"game/readme.txt:hidden"},
                          {"game/name."},
                          {"game/name "},
                          {"LPT1/x"}};
  for (const auto& c : entries) {
    SCOPED_TRACE(c.name);
    fs::path made = temp.path() / "bad.zip";
    writeZip(made, {file(c.name, "x")});
    fs::path into = temp.path() / u8"ปลายทาง";
    auto unpacked = unzip(made, into);
    if (c.inside) {
      ASSERT_TRUE(unpacked) << unpacked.error().message;
      EXPECT_EQ(slurp(into / "x.txt"), "x");
    } else {
      ASSERT_FALSE(unpacked);
      EXPECT_TRUE(unpacked.error().message.starts_with("bad path ")) << unpacked.error().message;
    }
    EXPECT_FALSE(fs::exists(temp.path() / "x.txt"));
    EXPECT_FALSE(fs::exists("C:/x.txt"));
    fs::remove_all(into);
  }
  // A link whose target Windows reads otherwise.
  fs::path made = temp.path() / "link.zip";
  writeZip(made, {link("game/l", "C:/Windows")});
  auto linked = unzip(made, temp.path() / "links");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, "bad link \"game/l\"");

  // The store's entry name: the install refuses it with its own message.
  serve("1.0", false);
  {
    std::lock_guard lock(mu);
    entry = "C:/Windows/notepad.exe";
  }
  EXPECT_EQ(install("entry-game").value("error", ""), kEntryMissing);
  // Game ids that name devices are no game folder here.
  EXPECT_FALSE(app->Install("con"));
  EXPECT_FALSE(app->Uninstall("nul"));
}

TEST_F(WindowsGamesTest, ALinkIsMadeWhereWindowsAllowsItAndNeverAsAPlainFile) {
  fs::path made = temp.path() / "links.zip";
  writeZip(made, {file("game/data/พื้น.txt", "floor"), link("game/l", "data/พื้น.txt")});
  fs::path into = temp.path() / u8"ลิงก์";
  auto unpacked = unzip(made, into);
  fs::path made_link = into / "game" / "l";
  // (MinGW's std::filesystem does not see Windows links: the platform's own calls do.)
  auto info = platform::pathInfo(made_link, platform::Follow::no);
  if (unpacked) {
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, platform::FileKind::link);
    EXPECT_EQ(platform::readLink(made_link).value_or(""), "data/พื้น.txt");
    EXPECT_EQ(readFile(made_link).value_or(""), "floor");
  } else {
    // Windows makes links only for privileged users or in developer mode; Wine (8) makes
    // none and says it did, which the platform layer does not believe.
    EXPECT_TRUE(unpacked.error().message.starts_with("symlink ")) << unpacked.error().message;
    EXPECT_FALSE(info);
  }
}

}  // namespace
}  // namespace zuvo
