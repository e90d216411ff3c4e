// Where the games, downloads and web view data go, and how an earlier version's folders get
// there.

#include "core/local_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/files.h"
#include "platform/platform.h"
#include "support.h"

namespace fs = std::filesystem;
using zuvo::localDataFolder;
using zuvo::pathFromUtf8;
using zuvo::testing::TempDir;

namespace {

void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What an earlier version kept in `data`, with Thai names as players' games have.
fs::path earlierDataFolder(const fs::path& data) {
  put(data / "launcher.json", "{}");
  put(data / "games" / "racer" / pathFromUtf8("ด่าน1.dat"), "level");
  put(data / "tmp" / "racer.part", "half");
  put(data / "webview" / "cookies", "c");
  return data;
}

}  // namespace

TEST(LocalData, AnEarlierVersionsFoldersMoveAndTheSmallFilesStay) {
  TempDir temp;
  fs::path data = earlierDataFolder(temp.path() / pathFromUtf8("ข้อมูล Zuvo"));
  fs::path localRoot = temp.path() / pathFromUtf8("เครื่องนี้");
  fs::create_directories(localRoot);

  fs::path local = localDataFolder(data, localRoot);
  EXPECT_EQ(local, localRoot / "Zuvo");
  EXPECT_EQ(slurp(local / "games" / "racer" / pathFromUtf8("ด่าน1.dat")), "level");
  EXPECT_EQ(slurp(local / "tmp" / "racer.part"), "half");
  EXPECT_EQ(slurp(local / "webview" / "cookies"), "c");
  for (const char* moved : {"games", "tmp", "webview"})
    EXPECT_FALSE(fs::exists(data / moved)) << moved;
  EXPECT_TRUE(fs::exists(data / "launcher.json"));

  // Later starts find everything in place.
  EXPECT_EQ(localDataFolder(data, localRoot), local);
  EXPECT_EQ(slurp(local / "games" / "racer" / pathFromUtf8("ด่าน1.dat")), "level");
}

TEST(LocalData, OneFolderForBothIsTheDataFolder) {
  TempDir temp;
  fs::path data = earlierDataFolder(temp.path() / "Zuvo");
  EXPECT_EQ(localDataFolder(data, temp.path()), data);
  EXPECT_TRUE(fs::exists(data / "games" / "racer"));
}

#ifndef _WIN32
// A profile split over two volumes: a folder cannot be renamed across them. The games then
// stay where they are, and so does everything else; nothing is lost from sight.
TEST(LocalData, GamesThatCannotMoveKeepEverythingInTheDataFolder) {
  struct stat here {
  }, there{};
  if (::stat("/dev/shm", &there) != 0) GTEST_SKIP() << "no /dev/shm";
  TempDir temp;
  ASSERT_EQ(::stat(temp.path().c_str(), &here), 0);
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the same volume";
  fs::path data = earlierDataFolder(temp.path() / "Zuvo");
  fs::path localRoot = fs::path("/dev/shm") / temp.path().filename();
  fs::create_directories(localRoot);

  EXPECT_EQ(localDataFolder(data, localRoot), data);
  EXPECT_EQ(slurp(data / "games" / "racer" / pathFromUtf8("ด่าน1.dat")), "level");
  EXPECT_TRUE(fs::exists(data / "tmp" / "racer.part"));
  EXPECT_TRUE(fs::exists(data / "webview" / "cookies"));
  fs::remove_all(localRoot);
}
#else
// Wine, as Windows, names two folders: the roaming one and this machine's own.
TEST(LocalData, TheLocalFolderIsNotTheRoamingOne) {
  auto roaming = zuvo::platform::configDir();
  auto local = zuvo::platform::localDataDir();
  ASSERT_TRUE(roaming && local);
  EXPECT_NE(*roaming, *local);
}
#endif
