// Packing builds: a tree packed by zipBuild comes back the same through the launcher's own
// extraction and reads cleanly in independent readers; ZIP64; zipEntry; the picked build.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "base/unique_fd.h"
#include "base/zip_writer.h"
#include "core/install/unzip.h"
#include "core/publish/pack.h"
#include "games_support.h"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// Standard output of a shell command, and its exit code.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  // Appending 2>&1 merges standard error into the captured text, so a failing tool's complaint
  // appears beside its exit code in the test's failure message.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  // If the shell cannot be started, the output is empty and the code is -1, which WEXITSTATUS
  // never yields because it ranges from 0 to 255.
  if (!pipe) return {"", -1};
  char block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) out.append(block, got);
  // pclose waits for the command and returns its raw wait status; WEXITSTATUS extracts the exit
  // code from it.
  int status = ::pclose(pipe);
  return {out, WEXITSTATUS(status)};
}

// Single quotes keep spaces and Thai letters in temporary paths as one shell word.
std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// A Thai name with a space; the tests check that it round-trips and that it is the only name
// flagged as UTF-8.
const std::string kThai = "ข้อมูล เกม.txt";

// Game.app with a program, a read-only file, a set-user-id helper, links (relative, to a
// folder, pointing outside), an empty folder, a named pipe, Thai and spaced names.
fs::path makeBundle(const fs::path& root) {
  fs::path app = root / "Game.app";
  // The program is a shell script, so its executable bit matters; 0755 is expected back after
  // extraction, masked by the umask.
  spit(app / "Contents/MacOS/Game", "#!/bin/sh\necho game\n");
  ::chmod((app / "Contents/MacOS/Game").c_str(), 0755);
  // Written before chmod 0444 removes write permission; after extraction the test expects owner
  // read and write added, which is 0644 under a 022 umask.
  spit(app / "Contents/Resources/readonly.dat", std::string(70000, 'r'));
  ::chmod((app / "Contents/Resources/readonly.dat").c_str(), 0444);
  // Mode 04755 sets the set-user-id bit; zipinfo must show it as -rwsr-xr-x and Python as 0o4755.
  spit(app / "Contents/Resources/helper", "helper");
  ::chmod((app / "Contents/Resources/helper").c_str(), 04755);
  spit(app / "Contents/Resources" / kThai, "สวัสดี");
  spit(app / "Contents/Frameworks/Lib.framework/Versions/A/Lib", "library");
  // Current points at A, and Lib points through Current: a chain of two relative links that the
  // archive must keep as link text, not as the file they resolve to.
  fs::create_directory_symlink("A", app / "Contents/Frameworks/Lib.framework/Versions/Current");
  fs::create_symlink("Versions/Current/Lib", app / "Contents/Frameworks/Lib.framework/Lib");
  // A link to a folder elsewhere in the bundle; the listings show it stored as one link entry,
  // with no entries packed beneath it.
  fs::create_directory_symlink("../Resources", app / "Contents/MacOS/res");
  // An empty folder exists in the archive only as its own directory entry; the round trip checks
  // that it comes back empty.
  fs::create_directories(app / "Contents/Empty Folder");
  ::mkfifo((app / "Contents/pipe").c_str(), 0644);
  return app;
}

TEST(Pack, BundleRoundTripThroughExtractionAndIndependentReaders) {
  ::umask(022);  // the modes below are those of a usual session
  TempDir dir;
  fs::path app = makeBundle(dir.path());
  fs::path archive = dir.path() / "out.zip";
  // zipBuild returns the archive's top entry, which is the last component of the source path, here
  // Game.app.
  auto entry = zipBuild(app, archive);
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(*entry, "Game.app");

  // The launcher's own extraction rebuilds the tree.
  fs::path out = dir.path() / "unpacked";
  ASSERT_TRUE(unzip(archive, out));
  // The umask can only be read by setting it, so it is set to 0 and the returned value is put
  // straight back. The expected modes then mask it out: for example, 0755 & ~022 stays 0755.
  mode_t mask = ::umask(0);
  ::umask(mask);
  fs::path back = out / "Game.app";
  EXPECT_EQ(slurp(back / "Contents/MacOS/Game"), "#!/bin/sh\necho game\n");
  EXPECT_EQ(modeOf(back / "Contents/MacOS/Game"), 0755u & ~mask);
  EXPECT_EQ(slurp(back / "Contents/Resources/readonly.dat"), std::string(70000, 'r'));
  // The read-only file comes back with owner read and write added: 0444 | 0600 is 0644.
  EXPECT_EQ(modeOf(back / "Contents/Resources/readonly.dat"), (0444u | 0600) & ~mask);
  EXPECT_EQ(slurp(back / "Contents/Resources" / kThai), "สวัสดี");
  EXPECT_EQ(fs::read_symlink(back / "Contents/Frameworks/Lib.framework/Versions/Current"), "A");
  EXPECT_EQ(fs::read_symlink(back / "Contents/Frameworks/Lib.framework/Lib"),
            "Versions/Current/Lib");
  EXPECT_EQ(fs::read_symlink(back / "Contents/MacOS/res"), "../Resources");
  EXPECT_TRUE(fs::is_directory(back / "Contents/Empty Folder"));
  EXPECT_TRUE(fs::is_empty(back / "Contents/Empty Folder"));
  // symlink_status rather than status is used, so even a dangling link left at that path would
  // count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(back / "Contents/pipe")));

  // An absolute link, which extraction refuses, is still packed as it is: the readers see it.
  fs::create_symlink("/etc/hostname", app / "Contents/outside");
  // Packing again to the same path replaces the archive; all the readers below see the version
  // that holds the absolute link.
  ASSERT_TRUE(zipBuild(app, archive));

  // unzip -t reads every entry and checks every CRC.
  auto [tested, testedCode] = run("unzip -t " + quoted(archive));
  EXPECT_EQ(testedCode, 0) << tested;
  EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;

  // zipinfo: full Unix modes, the set-user-id bit and links included, exactly as packed.
  auto [listing, listingCode] = run("zipinfo " + quoted(archive));
  EXPECT_EQ(listingCode, 0) << listing;
  // Finds the listing row whose last field is exactly the given name. The leading space stops a
  // longer name that merely ends the same way from matching, and an empty row means that no entry
  // has the name.
  auto line = [&](const std::string& name) {
    for (size_t at = 0; at < listing.size();) {
      size_t end = listing.find('\n', at);
      std::string row = listing.substr(at, end - at);
      if (row.size() > name.size() && row.ends_with(" " + name)) return row;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return std::string();
  };
  EXPECT_TRUE(line("Game.app/").starts_with("drwxr-xr-x")) << listing;
  EXPECT_TRUE(line("Game.app/Contents/MacOS/Game").starts_with("-rwxr-xr-x")) << listing;
  EXPECT_TRUE(line("Game.app/Contents/Resources/helper").starts_with("-rwsr-xr-x")) << listing;
  EXPECT_TRUE(line("Game.app/Contents/Resources/readonly.dat").starts_with("-r--r--r--"))
      << listing;
  EXPECT_TRUE(line("Game.app/Contents/MacOS/res").starts_with("lrwxrwxrwx")) << listing;
  EXPECT_TRUE(line("Game.app/Contents/Empty Folder/").starts_with("drwx")) << listing;
  EXPECT_EQ(line("Game.app/Contents/pipe"), "") << listing;

  // Python's zipfile: names in walk order, sizes, CRCs, flags, link texts.
  fs::path script = dir.path() / "check.py";
  // For each entry, the script prints its kind, its permission bits, the compression method (0
  // stored, 8 deflated), the data-descriptor flag, the UTF-8 flag, the creating system (3 is
  // Unix), the low byte of the external attributes (16 is the MS-DOS directory bit, 1 is
  // read-only) and, for links, the link text.
  spit(script, R"(import sys, zipfile, zlib, stat
z = zipfile.ZipFile(sys.argv[1])
for info in z.infolist():
    data = z.read(info)
    assert zlib.crc32(data) == info.CRC, info.filename
    assert len(data) == info.file_size, info.filename
    mode = info.external_attr >> 16
    kind = 'd' if stat.S_ISDIR(mode) else 'l' if stat.S_ISLNK(mode) else 'f'
    descriptor = bool(info.flag_bits & 8)
    utf8 = bool(info.flag_bits & 0x800)
    text = data.decode() if kind == 'l' else ''
    print(kind, oct(mode & 0o7777), info.compress_type, int(descriptor), int(utf8), info.create_system,
          info.external_attr & 0xff, info.filename, text, sep='|')
)");
  auto [report, reportCode] = run("python3 " + quoted(script) + " " + quoted(archive));
  ASSERT_EQ(reportCode, 0) << report;
  // Entries come in byte order of their names within each folder. Folders carry no data
  // descriptor, files and links do, links are stored rather than deflated, only the Thai name has
  // the UTF-8 flag, and only readonly.dat has the DOS read-only bit.
  EXPECT_EQ(
      report,
      "d|0o755|0|0|0|3|16|Game.app/|\n"
      "d|0o755|0|0|0|3|16|Game.app/Contents/|\n"
      "d|0o755|0|0|0|3|16|Game.app/Contents/Empty Folder/|\n"
      "d|0o755|0|0|0|3|16|Game.app/Contents/Frameworks/|\n"
      "d|0o755|0|0|0|3|16|Game.app/Contents/Frameworks/Lib.framework/|\n"
      "l|0o777|0|1|0|3|0|Game.app/Contents/Frameworks/Lib.framework/Lib|Versions/Current/Lib\n"
      "d|0o755|0|0|0|3|16|Game.app/Contents/Frameworks/Lib.framework/Versions/|\n"
      "d|0o755|0|0|0|3|16|Game.app/Contents/Frameworks/Lib.framework/Versions/A/|\n"
      "f|0o644|8|1|0|3|0|Game.app/Contents/Frameworks/Lib.framework/Versions/A/Lib|\n"
      "l|0o777|0|1|0|3|0|Game.app/Contents/Frameworks/Lib.framework/Versions/Current|A\n"
      "d|0o755|0|0|0|3|16|Game.app/Contents/MacOS/|\n"
      "f|0o755|8|1|0|3|0|Game.app/Contents/MacOS/Game|\n"
      "l|0o777|0|1|0|3|0|Game.app/Contents/MacOS/res|../Resources\n"
      "d|0o755|0|0|0|3|16|Game.app/Contents/Resources/|\n"
      "f|0o4755|8|1|0|3|0|Game.app/Contents/Resources/helper|\n"
      "f|0o444|8|1|0|3|1|Game.app/Contents/Resources/readonly.dat|\n"
      "f|0o644|8|1|1|3|0|Game.app/Contents/Resources/" +
          kThai +
          "|\n"
          "l|0o777|0|1|0|3|0|Game.app/Contents/outside|/etc/hostname\n");
}

// The UTF-8 flag only on names that are UTF-8: a flagged name in another encoding makes
// strict readers (Python's zipfile) refuse the whole archive.
TEST(Pack, UtfEightFlagOnlyOnUtfEightNames) {
  TempDir dir;
  fs::path app = dir.path() / "Game.app";
  spit(app / "plain.txt", "a");
  spit(app / kThai, "b");
  spit(app / "latin1-\xe9t\xe9.txt", "c");  // ISO 8859-1, not UTF-8
  spit(app / "cut-\xe0\xb8.txt", "d");      // a Thai letter cut short
  fs::path archive = dir.path() / "names.zip";
  ASSERT_TRUE(zipBuild(app, archive));
  fs::path script = dir.path() / "flags.py";
  // Names without the UTF-8 flag are decoded by zipfile as code page 437, so encoding them back
  // with cp437 recovers the raw bytes; hex output lets non-UTF-8 bytes be compared exactly.
  spit(script, R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for info in sorted(z.infolist(), key=lambda i: i.filename):
    z.read(info)
    print(int(bool(info.flag_bits & 0x800)), info.filename.encode('cp437' if not info.flag_bits & 0x800 else 'utf-8').hex())
)");
  auto [report, code] = run("python3 " + quoted(script) + " " + quoted(archive));
  ASSERT_EQ(code, 0) << report;
  // Writes two lower-case hex digits per byte, the same form as Python's bytes.hex.
  auto hex = [](std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
      const char* digits = "0123456789abcdef";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  };
  // Listed in the order that Python's sorted gives for the decoded names; the Thai name sorts last
  // because its code points are the highest.
  std::vector<std::pair<int, std::string>> want = {{0, "Game.app/"},
                                                   {0, "Game.app/cut-\xe0\xb8.txt"},
                                                   {0, "Game.app/latin1-\xe9t\xe9.txt"},
                                                   {0, "Game.app/plain.txt"},
                                                   {1, "Game.app/" + kThai}};
  std::string expected;
  for (const auto& [flag, name] : want) expected += std::to_string(flag) + " " + hex(name) + "\n";
  EXPECT_EQ(report, expected);
}

TEST(Pack, SingleProgramAndFailures) {
  TempDir dir;
  spit(dir.path() / "builds/Game.exe", "MZ program");
  fs::path archive = dir.path() / "one.zip";
  // The archive path already holds bytes; the listing below shows only Game.exe, so zipBuild
  // replaces the file rather than appending to it.
  spit(archive, "old bytes that must go");
  auto entry = zipBuild(dir.path() / "builds/Game.exe", archive);
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, "Game.exe");
  // unzip -Z1 prints only entry names, one per line: a single program becomes one top-level entry
  // with no folder entry.
  auto [listing, code] = run("unzip -Z1 " + quoted(archive));
  EXPECT_EQ(listing, "Game.exe\n");
  EXPECT_EQ(*zipEntry(archive), "Game.exe");

  // A missing source and a file whose read fails give the system's reason.
  auto missing = zipBuild(dir.path() / "nothing.exe", archive);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("No such file"), std::string::npos);
  // /proc/self/mem opens, but a read from its start fails because that address is not mapped, so
  // this error comes from reading, not from opening.
  auto unreadable = zipBuild("/proc/self/mem", archive);
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().message.find("Input/output error"), std::string::npos)
      << unreadable.error().message;
  // The archive's folder does not exist, so the output cannot be created; only the failure itself
  // is checked, not its message.
  auto unwritable = zipBuild(dir.path() / "builds/Game.exe", dir.path() / "no/such/folder.zip");
  EXPECT_FALSE(unwritable);
}

TEST(Pack, ZipEntryCases) {
  using testing::file;
  using testing::folder;
  struct Case {
    const char* what;
    std::vector<testing::ZipEntry> entries;
    std::string want;  // the entry, or the failure message
  };
  // Only top-level entries count: a .app folder, recognised from any entry beneath it, or a .exe
  // file, matched regardless of letter case and returned with its stored spelling. When there are
  // several candidates, the first in the central directory wins.
  std::vector<Case> cases = {
      {"mac metadata first",
       {folder("__MACOSX/"), file("__MACOSX/Game.app/._x", ""), folder("Game.app/"),
        file("Game.app/Contents/MacOS/Game", "")},
       "Game.app"},
      {"program below the top", {folder("build/"), file("build/Game.exe", "")}, kZipWithoutProgram},
      {"first in the directory wins", {file("A.exe", ""), folder("B.app/")}, "A.exe"},
      {"app before exe", {file("B.app/Contents/x", ""), file("A.exe", "")}, "B.app"},
      {"letters kept", {file("GAME.EXE", ""), folder("data/")}, "GAME.EXE"},
      {"data folder first",
       {folder("data/"), file("data/level.bin", "x"), file("Run.Exe", "")},
       "Run.Exe"},
      {"no program", {file("readme.txt", "")}, kZipWithoutProgram},
      {"empty archive", {}, kZipWithoutProgram},
  };
  TempDir dir;
  for (const auto& c : cases) {
    fs::path path = dir.path() / "case.zip";
    // Removed first, so each case writes its archive to a path that does not yet exist.
    fs::remove(path);
    testing::writeZip(path, c.entries);
    auto found = zipEntry(path);
    // One comparison covers both outcomes: the entry name on success, or the error message on
    // failure.
    EXPECT_EQ(found ? *found : found.error().message, c.want) << c.what;
  }
  // Text that is not a ZIP and a path that does not exist both give kZipUnreadable.
  spit(dir.path() / "not.zip", "this is not a zip archive at all");
  EXPECT_EQ(zipEntry(dir.path() / "not.zip").error().message, kZipUnreadable);
  EXPECT_EQ(zipEntry(dir.path() / "missing.zip").error().message, kZipUnreadable);
}

TEST(Pack, PickedBuild) {
  struct Case {
    const char* path;
    const char* platform;  // null: the extension message
  };
  std::vector<Case> cases = {
      {"/b/Game.app", "mac"},
      {"/b/Game.APP", "mac"},
      {"C:\\b\\Game.exe", "win"},
      {"/b/game.Zip", ""},
      {"/b/Game", nullptr},
      {"/b/Game.tar.gz", nullptr},
      {"C:\\old.builds\\Game", nullptr},
      {"/old.builds/Game", nullptr},
  };
  for (const auto& c : cases) {
    auto picked = pickedBuild(c.path);
    if (!c.platform) {
      ASSERT_FALSE(picked) << c.path;
      EXPECT_EQ(picked.error().message, kPickBuildKinds);
      continue;
    }
    ASSERT_TRUE(picked) << c.path;
    EXPECT_EQ(picked->at("platform"), c.platform) << c.path;
    // The path comes back exactly as it was given.
    EXPECT_EQ(picked->at("path"), c.path);
  }
  // The name is the last component, taken after either kind of separator.
  EXPECT_EQ(pickedBuild("C:\\b\\Game.exe")->at("name"), "Game.exe");
  EXPECT_EQ(pickedBuild("/b/Game.app")->at("name"), "Game.app");
}

// More than 65,535 entries need the ZIP64 end records; the readers must accept them.
// Files are deflated in blocks of 1 MiB on several threads. A block of a file starts from
// the one before it as its dictionary: text that repeats every 20 KiB packs as small as
// zip -6 packs it in one stream, and comes back byte for byte whether it ends inside a
// block, on a block's end or is empty.
TEST(Pack, FilesOfSeveralBlocksComeBackWhole) {
  TempDir dir;
  // 20 KiB of pseudo-random bytes that barely compress on their own, so all of the size saving
  // must come from their repeats.
  std::string period(20 * 1024, '\0');
  uint32_t seed = 12345;
  for (char& c : period) {
    // A linear congruential step; the top byte is taken because the low bits of such a generator
    // cycle quickly. The fixed seed gives the same data on every run.
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 24);
  }
  // Appends whole periods until the size is reached and then cuts the string, so every size is a
  // prefix of the same endless stream; a size of 0 gives an empty string.
  auto repeated = [&period](size_t size) {
    std::string text;
    while (text.size() < size) text += period;
    text.resize(size);
    return text;
  };
  // one-block is 1,048,576 bytes, exactly one block; 5 << 19 is 2,621,440, two and a half blocks;
  // (2 << 20) + 1 is 2,097,153, one byte into a third block.
  const std::vector<std::pair<std::string, size_t>> files = {{"empty", 0},
                                                             {"one-block", 1 << 20},
                                                             {"two-and-a-half", 5 << 19},
                                                             {"just-over", (2 << 20) + 1}};
  fs::path game = dir.path() / "Game";
  for (const auto& [name, size] : files) spit(game / name, repeated(size));
  fs::path archive = dir.path() / "game.zip";
  ASSERT_TRUE(zipBuild(game, archive));

  auto [tested, code] = run("unzip -tq " + quoted(archive));
  EXPECT_EQ(code, 0) << tested;
  // Without the dictionaries every block would cost its 20 KiB of noise again.
  auto [zipped, zipCode] = run("cd " + quoted(dir.path()) + " && zip -q -r -6 reference.zip Game");
  ASSERT_EQ(zipCode, 0) << zipped;
  // Integer arithmetic allows 5% over zip -6: a 100,000-byte reference would permit up to 105,000
  // bytes.
  EXPECT_LE(fs::file_size(archive), fs::file_size(dir.path() / "reference.zip") * 21 / 20);
  fs::path out = dir.path() / "out";
  ASSERT_TRUE(unzip(archive, out));
  for (const auto& [name, size] : files)
    EXPECT_EQ(slurp(out / "Game" / name), repeated(size)) << name;
}

TEST(Pack, Zip64EntryCount) {
  TempDir dir;
  fs::path path = dir.path() / "many.zip";
  {
    // The inner block destroys the writer and then the descriptor, in reverse order of
    // declaration, so the file is finished and closed before any reader opens it.
    UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    ZipWriter archive(file.get());
    // 040755 is the directory type with rwxr-xr-x permissions, and 0100644 is a regular file with
    // rw-r--r--.
    ASSERT_TRUE(archive.addFolder({"many/", 040755, 1700000000}));
    // 70,000 files plus the folder make 70,001 entries, more than the 65,535 that the classic end
    // record can count.
    for (int i = 0; i < 70000; i++) {
      ASSERT_TRUE(archive.addFileBytes({"many/" + std::to_string(i), 0100644, 1700000000},
                                       std::to_string(i)));
    }
    ASSERT_TRUE(archive.finish());
  }
  auto [tested, code] = run("unzip -tq " + quoted(path));
  EXPECT_EQ(code, 0) << tested;
  auto [counted, countCode] =
      run("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
          "print(len(z.infolist()), z.read('many/69999').decode(), z.testzip())\" " +
          quoted(path));
  // testzip returns None when every CRC matches, and the count of 70001 includes the folder entry.
  EXPECT_EQ(counted, "70001 69999 None\n");
  fs::path out = dir.path() / "out";
  ASSERT_TRUE(unzip(path, out));
  EXPECT_EQ(slurp(out / "many/12345"), "12345");
}

}  // namespace
}  // namespace zuvo
