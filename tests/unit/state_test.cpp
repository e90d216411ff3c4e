// The launcher state file: its exact form, loading what is there, and saving safely.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/base64.h"
#include "base/files.h"
#include "core/state_file.h"
#include "platform/platform.h"
#include "support.h"

namespace zuvo {
namespace {

using testing::TempDir;

std::string fileText(const std::filesystem::path& path) {
  // A file that cannot be read compares as "<missing>", so a missing file fails the test as a text
  // mismatch.
  return readFile(path).value_or("<missing>");
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  // Files are written with mode 0600. A failed ASSERT here returns only from this helper.
  ASSERT_TRUE(writeFile(path, text, 0600));
}

TEST(StateFile, SavesTheExactFileForm) {
  TempDir dir;
  StateFile state(dir.path() / "launcher.json");
  // "zeta" is recorded first, yet the expected text lists "alpha-1" first, so installed games are
  // saved sorted by name. The saved form uses a two-space indent, a fixed member order and no
  // final newline.
  state.recordInstall("zeta", {"2.0", "bin/zeta.exe", 1700000000123});
  state.recordInstall("alpha-1", {"1.0", "Alpha.app", 5});
  EXPECT_EQ(fileText(state.path()),
            "{\n"
            "  \"installed\": {\n"
            "    \"alpha-1\": {\n"
            "      \"version\": \"1.0\",\n"
            "      \"entry\": \"Alpha.app\",\n"
            "      \"installed_at\": 5\n"
            "    },\n"
            "    \"zeta\": {\n"
            "      \"version\": \"2.0\",\n"
            "      \"entry\": \"bin/zeta.exe\",\n"
            "      \"installed_at\": 1700000000123\n"
            "    }\n"
            "  }\n"
            "}");
#ifndef _WIN32  // Windows keeps no modes
  struct stat info {};
  ASSERT_EQ(::stat(state.path().c_str(), &info), 0);
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
  // The save goes through a temporary file, which must be gone once the save has finished.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "launcher.json.tmp"));

  state.forget("zeta");
  // Forgetting a name that was never installed changes nothing. Reading the file again shows that
  // one game is left.
  state.forget("never-installed");
  EXPECT_EQ(StateFile(state.path()).installed().size(), 1u);
  EXPECT_EQ(state.game("alpha-1")->entry, "Alpha.app");
  EXPECT_FALSE(state.game("zeta"));
}

TEST(StateFile, TokenIsStoredProtectedFirstAndDroppedWhenSignedOut) {
  TempDir dir;
  StateFile state(dir.path() / "launcher.json");
  state.setToken("secret-token");
  std::string text = fileText(state.path());
  // The token is not written as plain text.
  EXPECT_EQ(text.find("secret-token"), std::string::npos);
  // The protected token is the file's first member, and setting an empty token removes that member
  // entirely.
  EXPECT_TRUE(text.starts_with("{\n  \"token\": \""));
  EXPECT_TRUE(text.ends_with("\",\n  \"installed\": {}\n}"));
  EXPECT_EQ(StateFile(state.path()).token(), "secret-token");

  state.setToken("");
  EXPECT_EQ(fileText(state.path()), "{\n  \"installed\": {}\n}");
}

TEST(StateFile, LoadsWhateverIsThere) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file at all
    std::string token;
    size_t games;
    bool logged = false;  // a decoding failure is logged
  };
  const Case cases[] = {
      {"missing", std::nullopt, "", 0},
      {"empty object", "{}", "", 0},
      {"null", "null", "", 0},
      {"installed null", R"({"installed": null})", "", 0},
      {"not json", "{\"token\": \"abc\", ", "", 0, true},
      {"an array", "[]", "", 0, true},
      {"wrong member type keeps the rest",
       R"({"token": 5, "installed": {"g1": {"version": "1", "entry": "a", "installed_at": 3}}})",
       "", 1, true},
      {"plain token from before protection", R"({"token": "plain-token", "installed": {}})",
       "plain-token", 0},
      {"base64 that is not ours", R"({"token": "aGVsbG8=", "installed": {}})", "aGVsbG8=", 0},
      // Found by fuzzing: a number beyond a double's range is the parser's out-of-range
      // failure, not a syntax error, and ended the launcher at every start.
      {"number beyond a double", R"({"junk":1e999})", "", 0, true},
      {"time beyond 64 bits", R"({"installed":{"g1":{"installed_at":1e19}}})", "", 1, true},
      {"time beyond signed 64 bits",
       R"({"installed":{"g1":{"installed_at":18446744073709551615}}})", "", 1, true},
      {"time as a float in range", R"({"installed":{"g1":{"installed_at":1.7e12}}})", "", 1},
  };
  // Each case starts in a fresh folder. Stderr is captured only around the constructor, so the log
  // check sees only what loading printed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file) writeText(dir.path() / "launcher.json", *c.file);
    ::testing::internal::CaptureStderr();
    StateFile state(dir.path() / "launcher.json");
    std::string log = ::testing::internal::GetCapturedStderr();
    // A decoding problem is logged as a line holding "launcher.json: ". A wrong member type drops
    // that member and keeps the rest, as in the "wrong member type keeps the rest" case, where one
    // game is left.
    EXPECT_EQ(log.find("launcher.json: ") != std::string::npos, c.logged) << log;
    EXPECT_EQ(state.token(), c.token);
    EXPECT_EQ(state.installed().size(), c.games);
    // The file's bytes are compared after loading to show that loading never rewrites it, not even
    // a missing one.
    EXPECT_EQ(fileText(dir.path() / "launcher.json"), c.file.value_or("<missing>"))
        << "loading never writes";
  }
}

TEST(StateFile, TimesOutsideSixtyFourBitsAreNotConverted) {
  TempDir dir;
  writeText(
      dir.path() / "launcher.json",
      R"({"installed":{"a1":{"installed_at":1e19},"b1":{"installed_at":-1e300},"c1":{"installed_at":1.7e12}}})");
  StateFile state(dir.path() / "launcher.json");
  // 1e19 and -1e300 do not fit in 64 bits, so they load as 0. 1.7e12 fits and becomes the whole
  // number 1'700'000'000'000.
  EXPECT_EQ(state.game("a1")->installedAt, 0);
  EXPECT_EQ(state.game("b1")->installedAt, 0);
  EXPECT_EQ(state.game("c1")->installedAt, 1'700'000'000'000);
}

TEST(StateFile, PlainTokenIsProtectedAtTheNextSave) {
  TempDir dir;
  writeText(dir.path() / "launcher.json", R"({"token": "plain-token"})");
  StateFile state(dir.path() / "launcher.json");
  // Saving the loaded plain token again stores it protected. A new load still gives back the same
  // text.
  state.setToken(state.token());
  std::string text = fileText(state.path());
  EXPECT_EQ(text.find("plain-token"), std::string::npos);
  EXPECT_EQ(StateFile(state.path()).token(), "plain-token");
}

TEST(StateFile, FailedTemporaryWriteLeavesTheOldFile) {
  TempDir dir;
  StateFile state(dir.path() / "launcher.json");
  state.setToken("first");
  std::string before = fileText(state.path());
  // A folder where the temporary file should go makes its write fail.
  std::filesystem::create_directory(dir.path() / "launcher.json.tmp");
  state.setToken("second");
  EXPECT_EQ(fileText(state.path()), before);
  EXPECT_EQ(state.token(), "second") << "memory keeps the new value";
  std::filesystem::remove(dir.path() / "launcher.json.tmp");
  // Forgetting a game that is not installed still saves, and the save writes the whole state, so
  // the token kept in memory reaches the disk.
  state.forget("none");  // any later change writes the whole state
  EXPECT_EQ(StateFile(state.path()).token(), "second");
}

// Play records, the games folder and a game's own folder: written only when there is
// something to say (a file without them keeps its exact form), read back as written, and
// shapes that don't fit are dropped without losing the rest.
TEST(StateFile, PlayRecordsAndGamesFoldersRoundTrip) {
  TempDir dir;
  std::filesystem::path file = dir.path() / "launcher.json";
  {
    StateFile state(file);
    InstalledGame far{"1.0", "g.exe", 5};
    far.folder = "/mnt/เกม";
    state.recordInstall("far", far);
    state.setGamesFolder("/mnt/เกม");
    // Every part of the record is set so the round trip covers each member, including one process
    // of the running session.
    state.changePlay("far", [](PlayRecord& record) {
      record.lastPlayed = 10;
      record.playedMs = 20;
      record.running = PlaySession{30, 40, {{123, 456}}};
    });
    // A record that the change leaves empty is not saved, so "gone" does not appear in the file.
    state.changePlay("gone", [](PlayRecord&) {});  // an empty record isn't kept
  }
  // "played" and "games_folder" appear only because they hold something. A game's "folder" follows
  // its other members.
  EXPECT_EQ(fileText(file),
            "{\n  \"installed\": {\n    \"far\": {\n      \"version\": \"1.0\",\n"
            "      \"entry\": \"g.exe\",\n      \"installed_at\": 5,\n"
            "      \"folder\": \"/mnt/เกม\"\n    }\n  },\n  \"played\": {\n    \"far\": {\n"
            "      \"last_played\": 10,\n      \"played_ms\": 20,\n      \"running\": {\n"
            "        \"since\": 30,\n        \"seen_at\": 40,\n        \"processes\": [\n"
            "          {\n            \"pid\": 123,\n            \"start\": 456\n          }\n"
            "        ]\n      }\n    }\n  },\n  \"games_folder\": \"/mnt/เกม\"\n}");
  StateFile again(file);
  EXPECT_EQ(again.game("far")->folder, "/mnt/เกม");
  EXPECT_EQ(again.gamesFolder(), "/mnt/เกม");
  auto played = again.played();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played["far"].playedMs, 20);
  ASSERT_TRUE(played["far"].running);
  EXPECT_EQ(played["far"].running->processes.at(0).pid, 123);
  EXPECT_EQ(played["far"].running->processes.at(0).start, 456u);

  // a1 is a number, not an object, so it is dropped. In b1, pid -4, pid 1e20 and the string "x"
  // are dropped and only pid 9 is kept. c1 keeps its record, but played_ms falls back to 0. The
  // numeric games_folder reads as empty.
  writeText(file, R"({"installed": {}, "played": {"a1": 5, "b1": {"played_ms": 7,
    "running": {"since": 1, "processes": [{"pid": -4}, {"pid": 1e20}, "x", {"pid": 9}]}},
    "c1": {"played_ms": "long"}}, "games_folder": 3})");
  StateFile odd(file);
  auto kept = odd.played();
  EXPECT_EQ(kept.count("a1"), 0u);
  EXPECT_EQ(kept["b1"].playedMs, 7);
  ASSERT_TRUE(kept["b1"].running);
  ASSERT_EQ(kept["b1"].running->processes.size(), 1u);
  EXPECT_EQ(kept["b1"].running->processes[0].pid, 9);
  EXPECT_EQ(kept["c1"].playedMs, 0);
  EXPECT_EQ(odd.gamesFolder(), "");
}

// The download queue's order and its settings come back at the next start; what a damaged
// or hand-edited file holds is kept only where it can serve.
TEST(StateFile, DownloadQueueAndSettingsSurviveARestart) {
  TempDir dir;
  {
    StateFile state(dir.path() / "launcher.json");
    // The queue keeps its given order, b-game before a-game. The speed limit is 512'000.
    ASSERT_TRUE(state.setDownloads({{"b-game", "a-game"}, 2, 512'000}));
  }
  StateFile again(dir.path() / "launcher.json");
  EXPECT_EQ(again.downloads().queue, (std::vector<std::string>{"b-game", "a-game"}));
  EXPECT_EQ(again.downloads().parallel, 2);
  EXPECT_EQ(again.downloads().speedLimit, 512'000);

  // Back to nothing queued and the defaults: the file is as a launcher that never queued left it.
  ASSERT_TRUE(again.setDownloads({}));
  EXPECT_EQ(fileText(again.path()), "{\n  \"installed\": {}\n}");

  struct Case {
    const char* file;
    std::vector<std::string> queue;
    int parallel;
    int64_t limit;
  };
  // Names "Bad" and "../x" are dropped from the queue, and the second "ok-1" is dropped too.
  // parallel 9 loads as 3 and 0 as 1. A speed limit of -5 loads as 0, and a non-object downloads
  // member gives the defaults 1 and 0.
  const Case cases[] = {
      {R"({"downloads":{"queue":["ok-1","Bad","ok-1","../x","ok-2"]}})", {"ok-1", "ok-2"}, 1, 0},
      {R"({"downloads":{"parallel":9,"speed_limit":-5}})", {}, 3, 0},
      {R"({"downloads":{"parallel":0}})", {}, 1, 0},
      {R"({"downloads":"nonsense"})", {}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir other;
    writeText(other.path() / "launcher.json", c.file);
    StateFile state(other.path() / "launcher.json");
    EXPECT_EQ(state.downloads().queue, c.queue);
    EXPECT_EQ(state.downloads().parallel, c.parallel);
    EXPECT_EQ(state.downloads().speedLimit, c.limit);
  }
}

}  // namespace
}  // namespace zuvo
