// The one rule by which the store, the upload page and the extraction read an entry's name,
// and the upload checks built on it.

#include "base/zip_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zuvo {
namespace {

// Each byte from 0x80 to 0xFF is decoded on its own and compared with the reference text; pure
// ASCII must come through unchanged.
TEST(ZipNamesTest, CodePage874MatchesWindows) {
  // Windows-874 from 0x80 to 0xFF as Python's cp874 codec reads it, "?" where it has no
  // character; escaped, so that no editor reorders the combining marks.
  const std::string windows =
      "\u20ac????\u2026???????????\u2018\u2019\u201c\u201d\u2022\u2013\u2014????????\u00a0"
      "\u0e01\u0e02\u0e03\u0e04\u0e05\u0e06\u0e07\u0e08\u0e09\u0e0a\u0e0b\u0e0c\u0e0d\u0e0e"
      "\u0e0f\u0e10\u0e11\u0e12\u0e13\u0e14\u0e15\u0e16\u0e17\u0e18\u0e19\u0e1a\u0e1b\u0e1c"
      "\u0e1d\u0e1e\u0e1f\u0e20\u0e21\u0e22\u0e23\u0e24\u0e25\u0e26\u0e27\u0e28\u0e29\u0e2a"
      "\u0e2b\u0e2c\u0e2d\u0e2e\u0e2f\u0e30\u0e31\u0e32\u0e33\u0e34\u0e35\u0e36\u0e37\u0e38"
      "\u0e39\u0e3a????\u0e3f\u0e40\u0e41\u0e42\u0e43\u0e44\u0e45\u0e46\u0e47\u0e48\u0e49"
      "\u0e4a\u0e4b\u0e4c\u0e4d\u0e4e\u0e4f\u0e50\u0e51\u0e52\u0e53\u0e54\u0e55\u0e56\u0e57"
      "\u0e58\u0e59\u0e5a\u0e5b????";
  std::string read;
  for (int byte = 0x80; byte <= 0xFF; byte++) {
    read += codePage874ToUtf8(std::string(1, static_cast<char>(byte))).value_or("?");
  }
  EXPECT_EQ(read, windows);
  EXPECT_EQ(codePage874ToUtf8("Game.exe"), "Game.exe");
}

TEST(ZipNamesTest, NamesReadByOneRule) {
  struct Case {
    const char* what;
    std::string raw;
    bool utf8Flag;
    std::optional<std::string> read;
  };
  // Together these cases fix the rule. A flagged name must be valid UTF-8. An unflagged name is
  // kept as UTF-8 when it is valid, and is otherwise read as code page 874, failing on a byte that
  // page lacks. Backslashes become slashes after decoding. Leading "./", repeated or mixed with
  // backslashes, is dropped, but a lone "./" stays. "./" and ".." further in are left for the path
  // rules.
  const Case cases[] = {
      {"ASCII", "data/blob.bin", false, "data/blob.bin"},
      {"flagged UTF-8", "data/ด่าน1.dat", true, "data/ด่าน1.dat"},
      {"UTF-8 without the flag (macOS, Python)", "data/ด่าน1.dat", false, "data/ด่าน1.dat"},
      {"code page 874 (Explorer on Thai Windows)",
       "data/\xb4\xe8\xd2\xb9"
       "1.dat",
       false, "data/ด่าน1.dat"},
      {"code page 874's punctuation", "\x93\xe0\xbe\xc5\xa7\x94 \x96 \x85.txt", false,
       "“เพลง” – ….txt"},
      {"not UTF-8 under the UTF-8 flag",
       "data/\xb4\xe8\xd2\xb9"
       "1.dat",
       true, std::nullopt},
      {"a byte code page 874 lacks", "data/\xfc.dat", false, std::nullopt},
      {"a byte in its gap", "data/\xdb.dat", false, std::nullopt},
      {"backslashes", "data\\levels\\1.dat", false, "data/levels/1.dat"},
      {"a backslash after code page 874", "\xb4\xe8\xd2\xb9\\1.dat", false, "ด่าน/1.dat"},
      {"bsdtar's leading ./", "./data/blob.bin", false, "data/blob.bin"},
      {"the root itself", "./", false, "./"},
      {"./ more than once, with backslashes", ".\\./Game.exe", false, "Game.exe"},
      {"./ inside stays for the path rules", "data/./blob.bin", false, "data/./blob.bin"},
      {"a backslash climb becomes a slash climb", "..\\escape", false, "../escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zipEntryName(c.raw, c.utf8Flag), c.read);
  }
}

TEST(ZipNamesTest, UploadChecksNameTheMethodAndSkipWhatIsNotInstalled) {
  // By default an entry has the UTF-8 flag off, is deflated and is not encrypted.
  auto entry = [](std::string raw, uint16_t method = kZipDeflated, bool encrypted = false) {
    return ZipEntryHead{std::move(raw), false, method, encrypted};
  };
  auto names =
      installableNames({entry("./", kZipStored), entry("./Game.exe"), entry("data\\", 14),
                        entry("__MACOSX/._Game.exe", 14), entry("data\\blob.bin", kZipStored)});
  ASSERT_TRUE(names) << names.error().message;
  // Order is kept and names come out read by the rule above. The root "./" and "__MACOSX/" entries
  // are dropped before the method check, since their method 14 is otherwise refused. "data\\" with
  // method 14 is kept, so folder entries pass on any method.
  EXPECT_EQ(*names, (std::vector<std::string>{"Game.exe", "data/", "data/blob.bin"}));

  struct Case {
    ZipEntryHead entry;
    std::string refusal;
  };
  // Each refused entry sits beside a valid Game.exe, so the refusal comes from that entry alone;
  // known methods are named, and an unknown one such as 77 is given by its number.
  const Case refused[] = {
      {entry("data/blob.bin", 9), "\"data/blob.bin\" ใน zip บีบอัดแบบ Deflate64"},
      {entry("data/blob.bin", 14), "แบบ LZMA"},
      {entry("data/blob.bin", 12), "แบบ BZip2"},
      {entry("data/blob.bin", 93), "แบบ Zstandard"},
      {entry("data/blob.bin", 77), "แบบ หมายเลข 77"},
      {entry("data/blob.bin", kZipDeflated, true), "ติดรหัสผ่าน"},
      {entry("data/\xfc.dat"), "อ่านไม่ออก"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.refusal);
    auto checked = installableNames({entry("Game.exe"), c.entry});
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message.find(c.refusal), std::string::npos)
        << checked.error().message;
  }
  // Every refusal says how to pack the build instead.
  EXPECT_NE(zipMethodRefused(14, "x").find("Deflate"), std::string::npos);
  // The method-14 refusal also carries the advice, naming Deflate and the launcher's own packing.
  EXPECT_NE(zipMethodRefused(14, "x").find("Launcher แพ็กให้เอง"), std::string::npos);
}

}  // namespace
}  // namespace zuvo
