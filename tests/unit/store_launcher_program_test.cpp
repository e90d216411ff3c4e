// What the store takes as a launcher release: the archive's program must be one its
// platform's launcher can start and carry the release's version, read from the archive in
// blocks (a program may be hundreds of megabytes).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "base/zip_writer.h"
#include "store/shop/launcher_program.h"
#include "store/shop/zip_entry.h"
#include "store/shop/zip_size.h"
#include "unit/program_heads.h"

namespace zuvo::store {
namespace {

namespace fs = std::filesystem;
using testing::linuxProgramHead;
using testing::macProgramHead;
using testing::windowsProgramHead;

// Each test gets its own folder under the temp directory, named by process id and test name. It is
// cleared before the test and removed after, so neither runs nor tests see one another's archives.
class LauncherProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("zuvo-launcher-program-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A zip of files (name, bytes) in this order, deflated as the launcher packs them.
  fs::path archive(const std::vector<std::pair<std::string, std::string>>& files) {
    // count_ numbers the archives, so each call writes a new file.
    fs::path path = folder_ / ("archive-" + std::to_string(count_++) + ".zip");
    UniqueFd fd(::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644));
    EXPECT_GE(fd.get(), 0);
    ZipWriter writer(fd.get());
    for (const auto& [name, bytes] : files) {
      // Every entry is written as a file with mode bits 0755, in the order it was given.
      EXPECT_TRUE(writer.addFileBytes({name, kModeFile | 0755, 0, bytes.size()}, bytes));
    }
    EXPECT_TRUE(writer.finish());
    return path;
  }

  fs::path folder_;
  int count_ = 0;
};

// The code of the refusal, or "" when the archive is taken.
std::string verdict(const fs::path& archive, const std::string& platform,
                    const std::string& version) {
  // A refusal must be a 400; its code is what the cases compare.
  auto checked = checkLauncherProgram(archive, platform, version);
  if (checked) return "";
  EXPECT_EQ(checked.error().status, 400) << checked.error().message;
  return checked.error().code;
}

TEST_F(LauncherProgramTest, TakesOnlyAProgramForThePlatformThatCarriesTheReleaseVersion) {
  const std::string tag = "ZUVOVER:1.3.0:END";
  // Across inflate's output blocks, and far into the program.
  std::string straddling = windowsProgramHead();
  // The padding puts the 17-byte tag at 262144 − 5, so it starts 5 bytes before the 256 KiB mark
  // and ends 12 bytes after it. A reader that looked for the tag one block at a time, without
  // carrying bytes over, would miss it.
  straddling += std::string(256 * 1024 - straddling.size() - 5, 'y') + tag;
  // The tag sits after 3 MiB of zeros, far past the program's head.
  std::string deep = windowsProgramHead() + std::string(3 << 20, '\0') + tag + "...";
  // An empty expected code means the archive is taken. The first ZUVOVER tag found decides the
  // version, so an older tag placed ahead of the right one is refused as build_tag. A tag without
  // a program head, a head of another kind or platform, or a first program in the archive that is
  // not one is refused as not_program.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string platform, version, expected;
  } cases[] = {
      {"a Windows program", {{"Zuvo.exe", windowsProgramHead() + tag}}, "win", "1.3.0", ""},
      {"the Linux build", {{"Zuvo.exe", linuxProgramHead() + "x" + tag}}, "win", "1.3.0", ""},
      {"a tag across blocks", {{"Zuvo.exe", straddling}}, "win", "1.3.0", ""},
      {"a tag megabytes in", {{"Zuvo.exe", deep}}, "win", "1.3.0", ""},
      {"the first tag counts",
       {{"Zuvo.exe", windowsProgramHead() + "ZUVOVER:1.2.0:END" + tag}},
       "win",
       "1.3.0",
       "build_tag"},
      {"20 bytes with a tag",
       {{"Zuvo.exe", "ZUVOVER:1.3.0:END..."}},
       "win",
       "1.3.0",
       "not_program"},
      {"a 32-bit program",
       {{"Zuvo.exe", windowsProgramHead(0x14C) + tag}},
       "win",
       "1.3.0",
       "not_program"},
      {"no tag",
       {{"Zuvo.exe", windowsProgramHead() + "ZUVOVER:1.3.0:EN"}},
       "win",
       "1.3.0",
       "build_tag"},
      {"another version", {{"Zuvo.exe", windowsProgramHead() + tag}}, "win", "1.3.1", "build_tag"},
      {"no program in the archive",
       {{"readme.txt", windowsProgramHead() + tag}},
       "win",
       "1.3.0",
       "not_program"},
      {"the program the update takes is the first",
       {{"Old.exe", "not a program"}, {"Zuvo.exe", windowsProgramHead() + tag}},
       "win",
       "1.3.0",
       "not_program"},
      {"a Mac bundle",
       {{"Zuvo.app/Contents/Info.plist", "<plist/>"},
        {"Zuvo.app/Contents/MacOS/Zuvo", macProgramHead() + tag}},
       "mac",
       "1.3.0",
       ""},
      {"a Windows program for the Mac",
       {{"Zuvo.app/Contents/MacOS/Zuvo", windowsProgramHead() + tag}},
       "mac",
       "1.3.0",
       "not_program"},
      {"a Mac program for Windows",
       {{"Zuvo.exe", macProgramHead() + tag}},
       "win",
       "1.3.0",
       "not_program"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verdict(archive(c.files), c.platform, c.version), c.expected) << c.what;
  }
}

TEST_F(LauncherProgramTest, AnArchiveWhoseEntryDataIsDamagedIsRefused) {
  // Bytes that don't pack, so the middle of the packed data is the middle of the program.
  std::string program = windowsProgramHead();
  // The numbers come from a fixed-seed linear sequence, keeping only the top byte. The bytes are
  // therefore the same on every run and hardly shrink when deflated.
  uint32_t noise = 12345;
  for (int i = 0; i < 100000; i++)
    program += static_cast<char>((noise = noise * 1103515245 + 12345) >> 24);
  program += "ZUVOVER:2.0:END";
  fs::path path = archive({{"Zuvo.exe", program}});
  // The intact archive is taken first, so the later refusal can only come from the damage.
  EXPECT_EQ(verdict(path, "win", "2.0"), "");
  // Bytes in the middle of the deflated data, after what the head check reads.
  std::string bytes;
  {
    UniqueFd fd(::open(path.c_str(), O_RDWR));
    auto entries = zipEntries(fd.get());
    ASSERT_TRUE(entries);
    const ZipEntry& entry = entries->front();
    std::string garbage(16, '\xA5');
    // The offset skips the 30-byte fixed local header and the name, then half the packed size,
    // landing in the middle of the deflated data.
    off_t at = static_cast<off_t>(entry.offset + 30 + entry.name.size() + entry.packed / 2);
    ASSERT_EQ(::pwrite(fd.get(), garbage.data(), garbage.size(), at), 16);
  }
  // Damaged packed data is refused as not_zip rather than taken.
  EXPECT_EQ(verdict(path, "win", "2.0"), "not_zip");
  // A zip's first bytes without a directory at its end.
  fs::path cut = folder_ / "cut.zip";
  {
    UniqueFd fd(::open(cut.c_str(), O_CREAT | O_WRONLY, 0644));
    // The bytes start with the local-header signature and 1000 program bytes, but no central
    // directory follows.
    std::string start = "PK\x03\x04" + program.substr(0, 1000);
    ASSERT_EQ(::write(fd.get(), start.data(), start.size()), static_cast<ssize_t>(start.size()));
  }
  EXPECT_EQ(verdict(cut, "win", "2.0"), "not_zip");
}

TEST_F(LauncherProgramTest, AnEntryIsReadWholeInOrderOrStoppedWhenTheReaderHasEnough) {
  std::string program;
  // The numbers are appended until the text passes 700,000 bytes, which is enough for the reader
  // to hand over more than one block.
  for (int i = 0; program.size() < 700'000; i++) program += std::to_string(i * 7919) + ",";
  fs::path path = archive({{"Zuvo.exe", program}});
  UniqueFd fd(::open(path.c_str(), O_RDONLY));
  auto entries = zipEntries(fd.get());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  std::string read;
  int blocks = 0;
  // A callback that returns true is handed every block in order, and the pieces join into the
  // original bytes.
  ASSERT_TRUE(readZipEntry(fd.get(), entries->front(), [&](std::string_view bytes) {
    read.append(bytes);
    blocks++;
    return true;
  }));
  EXPECT_EQ(read, program);
  EXPECT_GT(blocks, 1);
  int stopped = 0;
  // A callback that returns false on its first block ends the read there, and readZipEntry still
  // reports success.
  ASSERT_TRUE(readZipEntry(fd.get(), entries->front(), [&](std::string_view) {
    stopped++;
    return false;
  }));
  EXPECT_EQ(stopped, 1);
}

}  // namespace
}  // namespace zuvo::store
