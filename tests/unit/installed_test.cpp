#include <sys/stat.h>

#include <thread>

#include "base/text.h"
#include "core/install/games.h"
#include "games_support.h"

namespace zuvo {
namespace {

using namespace zuvo::testing;
using namespace std::chrono_literals;
using nlohmann::json;

class InstalledTest : public ::testing::Test {
 protected:
  void SetUp() override { ::umask(022); }
  // A game on disk and in the map, as an install leaves it.
  void put(const std::string& id, const std::string& entry, const std::string& program,
           unsigned mode = 0755) {
    fs::path path = gameFile(games.folder() / id, entry);
    spit(path, program);
    fs::permissions(path, fs::perms(mode));
    state.recordInstall(id, InstalledGame{"1.0", entry, 1700000000000});
  }
  // Waits for a file that a started game writes.
  static std::string waitFor(const fs::path& path, size_t lines) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = slurp(path);
      if (size_t(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
      std::this_thread::sleep_for(10ms);
    }
    return slurp(path);
  }
  TempDir temp;
  fs::path data = temp.path() / "data";
  StateFile state{data / "launcher.json"};
  Jobs jobs;
  StoreClient store{"http://127.0.0.1:1", nullptr};  // never called here
  // Stands for a game that runs from its folder (Windows won't remove that folder) when set.
  std::function<Status(const fs::path&)> removeHook;
  std::optional<uint64_t> freeSpace;  // the disk's free room, when set
  Games games{data, state, store, jobs,
              platform::FolderOperations{
                  .remove =
                      [this](const fs::path& folder) {
                        return removeHook ? removeHook(folder) : platform::removeFolder(folder);
                      },
                  .freeSpace = [this](const fs::path& where) -> Result<uint64_t> {
                    if (freeSpace) return *freeSpace;
                    return platform::availableSpace(where);
                  }}};
};

TEST_F(InstalledTest, InstalledIsAnObjectEvenWhenEmpty) {
  EXPECT_EQ(json(games.installed()), json::object());
  put("alpha", "a.exe", "x");
  EXPECT_EQ(
      json(games.installed()),
      json::parse(R"({"alpha":{"version":"1.0","entry":"a.exe","installed_at":1700000000000}})"));
}

TEST_F(InstalledTest, InstalledSizeCountsFilesAndLinksWithoutFollowingThem) {
  fs::path game = games.folder() / "sized";
  spit(game / "a", std::string(1000, 'a'));
  spit(game / "sub/deeper/b", std::string(234, 'b'));
  spit(temp.path() / "big-outside", std::string(100000, 'c'));
  fs::create_symlink(temp.path() / "big-outside", game / "sub/to-file");
  fs::create_directory_symlink(temp.path(), game / "to-folder");
  int64_t links = int64_t(temp.path().string().size() * 2 + std::string("/big-outside").size());
  EXPECT_EQ(games.installedSize("sized"), 1000 + 234 + links);

  EXPECT_EQ(games.installedSize("missing"), 0);
  EXPECT_EQ(games.installedSize("Bad_Id"), 0);
  EXPECT_EQ(games.installedSize("../data"), 0);
}

TEST_F(InstalledTest, Uninstall) {
  put("gone", "bin/game", "x");
  put("kept", "game", "x");
  ASSERT_TRUE(games.uninstall("gone").has_value());
  EXPECT_FALSE(fs::exists(games.folder() / "gone"));
  EXPECT_EQ(games.installed().count("gone"), 0u);
  auto saved = json::parse(slurp(state.path()));
  EXPECT_FALSE(saved["installed"].contains("gone"));
  EXPECT_TRUE(saved["installed"].contains("kept"));

  // Not installed: nothing to remove, still a success.
  EXPECT_TRUE(games.uninstall("never-here").has_value());

  // A folder that can't be removed (on Windows while the game runs) keeps its record.
  removeHook = [](const fs::path&) -> Status { return fail("remove: busy"); };
  auto refused = games.uninstall("kept");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "ลบไม่ได้ ปิดเกมก่อนแล้วลองใหม่");
  EXPECT_EQ(games.installed().count("kept"), 1u);
  EXPECT_TRUE(jobs.begin("kept"));  // the key was released

  auto bad = games.uninstall("NO");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "bad game id");
}

TEST_F(InstalledTest, PlayStartsTheEntryInItsOwnFolder) {
  // The game writes where it runs, how many arguments it got, and a variable it inherited.
  put("runner", "bin/start.sh",
      "#!/bin/sh\necho \"$(pwd -P) $# $ZUVO_PLAY_MARK\" >> started.txt\n");
  ::setenv("ZUVO_PLAY_MARK", "inherited", 1);
  ASSERT_TRUE(games.play("runner").has_value());
  ASSERT_TRUE(games.play("runner").has_value());  // a second copy is not prevented
  fs::path folder = fs::canonical(games.folder() / "runner/bin");
  std::string line = folder.string() + " 0 inherited\n";
  EXPECT_EQ(waitFor(folder / "started.txt", 2), line + line);
  ::unsetenv("ZUVO_PLAY_MARK");
}

TEST_F(InstalledTest, PlayFailures) {
  put("deleted", "game.sh", "#!/bin/sh\n");
  fs::remove_all(games.folder() / "deleted");
  put("not-runnable", "game.sh", "#!/bin/sh\n", 0644);
  struct Case {
    std::string id;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"Bad", "bad game id"},
           {"absent", "ยังไม่ได้ติดตั้งเกมนี้"},
           {"deleted", "หาไฟล์เกมไม่เจอ ลองติดตั้งใหม่"},
           {"not-runnable", "เปิดเกมไม่ได้: Permission denied"},
       }) {
    SCOPED_TRACE(c.id);
    auto result = games.play(c.id);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
  }
}

// Play time: a sitting runs from the first copy's start to the last copy's end.
class PlayTimeTest : public InstalledTest {
 protected:
  // Waits until no sitting of the game is open; the record then.
  PlayRecord waitForEnd(const std::string& id) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto played = games.played();
      if (played.count(id) && !played[id].running) return played[id];
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << id << " still counted as running";
    return {};
  }
};

TEST_F(PlayTimeTest, ASittingCountsFromStartToEndAndIsSaved) {
  put("short", "game.sh", "#!/bin/sh\nsleep 1\n");
  int64_t before = nowMillis();
  ASSERT_TRUE(games.play("short").has_value());
  auto open = games.played().at("short");
  ASSERT_TRUE(open.running.has_value());
  EXPECT_GE(open.lastPlayed, before);
  ASSERT_EQ(open.running->processes.size(), 1u);
  EXPECT_GT(open.running->processes[0].start, 0u);

  // A second copy started while the first runs joins its sitting: the overlap counts once.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(games.play("short").has_value());
  EXPECT_EQ(games.played().at("short").running->processes.size(), 2u);
  auto done = waitForEnd("short");
  int64_t after = nowMillis();
  EXPECT_GE(done.playedMs, 1200);
  EXPECT_LT(done.playedMs, 2000);  // two sittings would be 2 s or more
  EXPECT_GE(done.lastPlayed, before + 1200);
  EXPECT_LE(done.lastPlayed, after);

  // Saved, and read back by the next start; the install record has no part in it.
  auto saved = json::parse(slurp(state.path()));
  EXPECT_EQ(saved["played"]["short"]["played_ms"], done.playedMs);
  EXPECT_FALSE(saved["played"]["short"].contains("running"));
  EXPECT_EQ(StateFile(state.path()).played().at("short").playedMs, done.playedMs);
  EXPECT_FALSE(saved["installed"]["short"].contains("played_ms"));

  // Kept through an uninstall; a new sitting adds to it.
  ASSERT_TRUE(games.uninstall("short").has_value());
  EXPECT_EQ(games.played().at("short").playedMs, done.playedMs);
  put("short", "game.sh", "#!/bin/sh\nexit 0\n");
  ASSERT_TRUE(games.play("short").has_value());
  EXPECT_GE(waitForEnd("short").playedMs, done.playedMs);

  // A start that fails opens no sitting.
  EXPECT_FALSE(games.play("absent").has_value());
  EXPECT_EQ(games.played().count("absent"), 0u);
}

TEST_F(PlayTimeTest, ASittingLeftOpenByAClosedLauncherEndsWhereItWasLastSeen) {
  // Sittings as a launcher that closed (or was killed) left them: one per way its copy may
  // have gone meanwhile. The test process stands for a game still running.
  int self = platform::processId();
  uint64_t selfStart = platform::processStartTime(self).value();
  struct Case {
    std::string id;
    PlayProcess process;
    bool stillRunning;
  };
  std::vector<Case> cases{
      {"ended", {0x7ffffff0, 1}, false},            // no such process any more
      {"reused-id", {self, selfStart + 1}, false},  // the id now names another program
      {"start-unknown", {self, 0}, false},          // can't be told apart: not counted on
      {"still-running", {self, selfStart}, true},
  };
  const int64_t since = 1'700'000'000'000, seen = since + 90'000;
  fs::create_directories(data);
  {
    StateFile earlier(state.path());
    for (const auto& c : cases) {
      earlier.changePlay(c.id, [&](PlayRecord& record) {
        record.playedMs = 5000;
        record.lastPlayed = since;
        record.running = PlaySession{since, seen, {c.process}};
      });
    }
  }
  StateFile reopened(state.path());
  Games again{data, reopened, store, jobs};
  int64_t before = nowMillis();
  again.resumePlay();
  auto played = again.played();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const PlayRecord& record = played.at(c.id);
    if (c.stillRunning) {
      ASSERT_TRUE(record.running.has_value());
      EXPECT_EQ(record.running->since, since);
      EXPECT_GE(record.running->seenAt, before);
      EXPECT_EQ(record.playedMs, 5000);
    } else {
      EXPECT_FALSE(record.running.has_value());
      EXPECT_EQ(record.playedMs, 5000 + 90'000);  // up to the last sight, not up to now
      EXPECT_EQ(record.lastPlayed, seen);
    }
  }
  // Closing again while it runs leaves the sitting open, seen up to the close.
  again.stopWatching();
  auto kept = StateFile(state.path()).played().at("still-running");
  ASSERT_TRUE(kept.running.has_value());
  EXPECT_GE(kept.running->seenAt, before);
}

TEST_F(PlayTimeTest, AGameThatOutlivesTheLauncherIsWatchedAgainAtTheNextStart) {
  put("long", "game.sh", "#!/bin/sh\nsleep 2\n");
  int64_t before = nowMillis();
  {
    StateFile first(state.path());
    Games launcher{data, first, store, jobs};
    ASSERT_TRUE(launcher.play("long").has_value());
    std::this_thread::sleep_for(300ms);
    launcher.stopWatching();  // the launcher closes; the game runs on
  }
  StateFile second(state.path());
  Games next{data, second, store, jobs};
  next.resumePlay();
  ASSERT_TRUE(next.played().at("long").running.has_value());
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (next.played().at("long").running && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  auto record = next.played().at("long");
  ASSERT_FALSE(record.running.has_value());
  EXPECT_GE(record.playedMs, 2000);  // the whole run, across both launchers
  EXPECT_LT(record.playedMs, 4000);
  EXPECT_GE(record.lastPlayed, before + 2000);
}

TEST_F(InstalledTest, TheGamesFolderIsCheckedBeforeItIsChosen) {
  auto shown = games.gamesFolder();
  EXPECT_EQ(shown["path"], utf8FromPath(games.folder()));
  EXPECT_EQ(shown["default"], true);
  put("placed", "game.sh", "#!/bin/sh\n");
  spit(temp.path() / "a-file", "x");
  fs::path roomy = temp.path() / "ไดรฟ์ D" / "เกม";  // made when missing, Thai names and all
  struct Case {
    std::string name;
    std::string path;
    std::string error;
  };
  std::vector<Case> refused{
      {"relative", "games", "ใส่ที่อยู่โฟลเดอร์แบบเต็ม เช่น D:\\Games หรือ /home/ชื่อ/Games"},
      {"a file", utf8FromPath(temp.path() / "a-file"), "ที่อยู่นี้เป็นไฟล์ ไม่ใช่โฟลเดอร์ เลือกโฟลเดอร์อื่น"},
      {"can't be made", "/proc/zuvo-games/here", "สร้างโฟลเดอร์นี้ไม่ได้ ตรวจว่าไดรฟ์นี้มีอยู่และเขียนได้"},
      {"not writable", "/proc", "โฟลเดอร์นี้เขียนไม่ได้ เลือกโฟลเดอร์อื่น"},
      {"inside a game", utf8FromPath(games.folder() / "placed" / "saves"),
       "โฟลเดอร์นี้อยู่ในโฟลเดอร์ของเกม เลือกโฟลเดอร์อื่น"},
      {"no room", utf8FromPath(roomy), "ที่ว่างในไดรฟ์นี้ไม่พอ เลือกไดรฟ์อื่น"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    freeSpace = c.name == "no room" ? std::optional<uint64_t>(1024 * 1024) : std::nullopt;
    auto chosen = games.setGamesFolder(c.path);
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error().message, c.error);
    EXPECT_EQ(games.gamesFolder()["default"], true);  // nothing changed
  }
  freeSpace = std::nullopt;

  ASSERT_TRUE(games.setGamesFolder(utf8FromPath(roomy) + "/").has_value());
  EXPECT_TRUE(fs::is_directory(roomy));
  EXPECT_EQ(fs::directory_iterator(roomy), fs::directory_iterator());  // the check left nothing
  shown = games.gamesFolder();
  EXPECT_EQ(shown["path"], utf8FromPath(roomy));
  EXPECT_EQ(shown["default"], false);
  EXPECT_GT(shown["free"].get<int64_t>(), 0);
  EXPECT_EQ(json::parse(slurp(state.path()))["games_folder"], utf8FromPath(roomy));
  EXPECT_EQ(StateFile(state.path()).gamesFolder(), utf8FromPath(roomy));
  // A game installed before the change stays where it is, and plays from there.
  EXPECT_EQ(games.installed().at("placed").folder, "");
  EXPECT_TRUE(games.play("placed").has_value());

  ASSERT_TRUE(games.setGamesFolder("").has_value());
  EXPECT_EQ(games.gamesFolder()["default"], true);
  EXPECT_FALSE(json::parse(slurp(state.path())).contains("games_folder"));
}

}  // namespace
}  // namespace zuvo
