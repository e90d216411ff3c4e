// Start-up pieces without a window: the launcher's own path and the data folder.

#include "core/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "unit/support.h"

namespace zuvo {
namespace {

TEST(LauncherPath, ABundledExecutableNamesItsBundle) {
  struct Case {
    const char* executable;
    const char* launcher;
  };
  const Case cases[] = {
      {"/Applications/Zuvo.app/Contents/MacOS/Zuvo", "/Applications/Zuvo.app"},
      {"/Users/a/My Games.app/Contents/MacOS/Zuvo", "/Users/a/My Games.app"},
      // The first bundle wins when one sits inside another.
      {"/x/Outer.app/Contents/MacOS/Inner.app/Contents/MacOS/Zuvo", "/x/Outer.app"},
      // Anything else comes back unchanged.
      {"/home/a/zuvo", "/home/a/zuvo"},
      {"C:\\Users\\a\\AppData\\Local\\Zuvo\\zuvo.exe",
       "C:\\Users\\a\\AppData\\Local\\Zuvo\\zuvo.exe"},
      {"/Applications/Zuvo.app/Contents/Resources/zuvo",
       "/Applications/Zuvo.app/Contents/Resources/zuvo"},
      {"/opt/Zuvo.apps/Contents/MacOS/Zuvo", "/opt/Zuvo.apps/Contents/MacOS/Zuvo"},
      {"/opt/Zuvo.app/contents/macos/Zuvo", "/opt/Zuvo.app/contents/macos/Zuvo"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launcherPathFrom(c.executable), c.launcher) << c.executable;
  }
}

TEST(DataDir, IsMadeInTheConfigurationFolder) {
  testing::TempDir temp;
  auto config = temp.path() / "deep" / "config";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  auto dir = dataDir();
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(*dir, config / "Zuvo");
  struct stat info {};
  ASSERT_EQ(::stat(dir->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // Found again, not failed, on the next start; a mode the person gave it stays.
  ASSERT_EQ(::chmod(dir->c_str(), 0700), 0);
  EXPECT_TRUE(dataDir());
  ASSERT_EQ(::stat(dir->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(DataDir, FailsWithoutAConfigurationFolder) {
  testing::TempDir temp;
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  auto dir = dataDir();
  ASSERT_FALSE(dir);
  EXPECT_FALSE(dir.error().message.empty());
}

}  // namespace
}  // namespace zuvo
