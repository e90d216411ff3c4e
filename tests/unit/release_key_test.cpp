// The release signing key on this computer and the version a launcher build carries.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/base64.h"
#include "core/app.h"
#include "core/publish/release_key.h"
#include "core/startup.h"
#include "games_support.h"
#include "program_heads.h"
#include "release/signature.h"
#include "support.h"

namespace zuvo::testing {
namespace {

namespace fs = std::filesystem;

// Reads two hex digits at a time and drops an odd last digit. A pair that begins with a non-hex
// character makes std::stoi throw.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// RFC 8032 TEST 1 is the store's key; TEST 3's is another store's.
const std::string kSeed =
    fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
// The public key of that seed, base64-encoded, is the store key that every parse and load below is
// checked against.
const std::string kStoreKey =
    base64Encode(fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
// A valid seed whose public key differs from kStoreKey, used for the wrong-store refusals.
const std::string kOtherSeed =
    fromHex("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7");

// Each test gets a fresh temporary data folder. ZUVO_RELEASE_KEY is cleared before and after each
// test, because loadReleaseKey prefers it over the data folder and a value left by one test would
// steer the next.
class ReleaseKeyTest : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path data = temp.path() / "data";
  void SetUp() override {
    fs::create_directories(data);
    ::unsetenv("ZUVO_RELEASE_KEY");
  }
  void TearDown() override { ::unsetenv("ZUVO_RELEASE_KEY"); }
};

TEST_F(ReleaseKeyTest, ParsesOnlyTheStoresOwnSeed) {
  std::string text = base64Encode(kSeed);
  // The trailing newline is accepted. The result is 64 bytes: the 32-byte seed followed by the
  // public key derived from it, which must equal the store key.
  auto key = parseReleaseKey(text + "\n", kStoreKey);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(key->size(), 64u);
  EXPECT_EQ(key->substr(0, 32), kSeed);
  EXPECT_EQ(base64Encode(key->substr(32)), kStoreKey);

  // 43 characters is one short of the 44 that base64 needs for 32 bytes. 33 bytes and empty text
  // are also not a key, while a well-formed seed of another key gets the separate wrong-store
  // message.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {text.substr(0, 43), "ไฟล์นี้ไม่ใช่กุญแจเซ็นอัปเดต"},
      {base64Encode(kSeed + "x"), "ไฟล์นี้ไม่ใช่กุญแจเซ็นอัปเดต"},
      {"", "ไฟล์นี้ไม่ใช่กุญแจเซ็นอัปเดต"},
      {base64Encode(kOtherSeed), "กุญแจนี้ไม่ใช่กุญแจของร้าน"},
  };
  for (const auto& c : cases) {
    auto refused = parseReleaseKey(c.text, kStoreKey);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error().message, c.message);
  }
}

TEST_F(ReleaseKeyTest, LoadsTheProtectedFormThePlainFormAndTheNamedFile) {
  // With nothing stored and no variable set, loading fails with the no-key message.
  auto missing = loadReleaseKey(data, kStoreKey);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "เครื่องนี้ยังไม่มีกุญแจเซ็นอัปเดต กดเลือกไฟล์กุญแจก่อน");

  // storeReleaseKey trims surrounding whitespace and writes release-key.txt readable by the owner
  // only (0600). It writes a protected form that does not hold the base64 seed.
  ASSERT_TRUE(storeReleaseKey(data, "  " + base64Encode(kSeed) + "\n"));
  fs::path stored = data / "release-key.txt";
  EXPECT_EQ(modeOf(stored), 0600u);
  EXPECT_EQ(slurp(stored).find(base64Encode(kSeed)), std::string::npos);  // not in plain text
  auto loaded = loadReleaseKey(data, kStoreKey);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->substr(0, 32), kSeed);

  // Overwriting the file with the bare base64 seed still loads.
  spit(stored, base64Encode(kSeed) + "\n");  // a plain key file is accepted as well
  EXPECT_TRUE(loadReleaseKey(data, kStoreKey));

  // ZUVO_RELEASE_KEY wins, also when it names a file that isn't there.
  fs::path named = temp.path() / "owner-key.txt";
  ::setenv("ZUVO_RELEASE_KEY", named.c_str(), 1);
  // A named file that doesn't exist gives the no-key message rather than falling back to the
  // stored key. A named key of another store is refused.
  auto absent = loadReleaseKey(data, kStoreKey);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "เครื่องนี้ยังไม่มีกุญแจเซ็นอัปเดต กดเลือกไฟล์กุญแจก่อน");
  spit(named, base64Encode(kOtherSeed));
  auto other = loadReleaseKey(data, kStoreKey);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "กุญแจนี้ไม่ใช่กุญแจของร้าน");
  ::setenv("ZUVO_RELEASE_KEY", "", 1);  // empty counts as unset
  // With the variable empty, the key stored in the data folder is used again.
  EXPECT_TRUE(loadReleaseKey(data, kStoreKey));
}

// buildVersion looks for ZUVOVER:<version>:END after the program head, and the first well-formed
// tag wins. A tag past 3 MiB of filler, or one starting 20 bytes before the 1 MiB mark, is still
// found. A 32-character version is accepted and a 33-character one refused. Underscores, an empty
// version and an unclosed tag give no version. In ZUVOVER:ZUVOVER:4:END the search restarts at the
// second marker.
TEST_F(ReleaseKeyTest, BuildVersionReadsTheFirstTag) {
  fs::path exe = temp.path() / "Zuvo.exe";
  fs::path app = temp.path() / "Zuvo.app";
  fs::create_directories(app / "Contents" / "MacOS");
  std::string filler(3 << 20, 'x');  // tags beyond the first read block and across its edge
  struct Case {
    std::string bytes;
    std::string version;  // empty: no tag
  } cases[] = {
      {"abcZUVOVER:1.2.3:ENDxyzZUVOVER:9.9:END", "1.2.3"},
      {filler + "ZUVOVER:2.0+b.1-rc:END", "2.0+b.1-rc"},
      {std::string((1 << 20) - 20 - windowsProgramHead().size(), 'y') + "ZUVOVER:3.1.4:END",
       "3.1.4"},
      {"ZUVOVER:" + std::string(33, '1') + ":END", ""},
      {"ZUVOVER:" + std::string(32, '1') + ":END", std::string(32, '1')},
      {"ZUVOVER:1_2:END ZUVOVER::END ZUVOVER:1.0:EN", ""},
      {"ZUVOVER:ZUVOVER:4:END", "4"},
  };
  for (const auto& c : cases) {
    spit(exe, windowsProgramHead() + c.bytes);
    auto build = buildVersion(exe);
    // An empty expected version means no usable tag, which gives the message pointing to the build
    // scripts.
    if (c.version.empty()) {
      ASSERT_FALSE(build) << c.bytes.substr(0, 60);
      EXPECT_EQ(build.error().message,
                "ไฟล์นี้ไม่มีเลขเวอร์ชันฝังอยู่ ต้อง build ด้วย scripts/build_mac.sh หรือ build_windows.sh");
    } else {
      ASSERT_TRUE(build) << c.bytes.substr(0, 60) << ": " << build.error().message;
      EXPECT_EQ(build->version, c.version);
      EXPECT_EQ(build->platform, "win");
    }
  }

  // A file no launcher of its platform can start is no release, whatever tag it carries.
  spit(exe, "ZUVOVER:1.3.0:END...");
  // This file carries a tag but no program head, so it is refused, with the Windows message since
  // the name ends in .exe.
  EXPECT_EQ(buildVersion(exe).error().message,
            "ไฟล์นี้ไม่ใช่โปรแกรมที่ Windows เปิดได้ เลือก Zuvo.exe ที่ build แล้ว");
  // Inside a .app bundle, Contents/MacOS/Zuvo must be a Mac program, so a Windows head there gets
  // the Mac message.
  spit(app / "Contents" / "MacOS" / "Zuvo", windowsProgramHead() + "ZUVOVER:5.0:END");
  EXPECT_EQ(buildVersion(app).error().message,
            "ไฟล์นี้ไม่ใช่โปรแกรมที่ Mac เปิดได้ เลือก Zuvo.app ที่ build แล้ว");

  spit(app / "Contents" / "MacOS" / "Zuvo", macProgramHead() + "ZUVOVER:5.0:END");
  // The bundle is accepted with or without a trailing slash. ZUVO.APP is still read as a bundle,
  // but that folder doesn't exist, so it gets the not-a-build message.
  for (fs::path picked : {app, fs::path(app.string() + "/"), fs::path(temp.path() / "ZUVO.APP")}) {
    auto build = buildVersion(picked);
    if (picked.filename() ==
        "ZUVO.APP") {  // the extension's case doesn't matter; the bundle is missing
      ASSERT_FALSE(build);
      EXPECT_EQ(build.error().message, "ไม่ใช่ไฟล์ Zuvo ที่ build แล้ว");
      continue;
    }
    ASSERT_TRUE(build) << picked;
    EXPECT_EQ(build->platform, "mac");
    EXPECT_EQ(build->version, "5.0");
  }
  // Without an executable named Zuvo inside, the bundle is not a build.
  fs::rename(app / "Contents" / "MacOS" / "Zuvo", app / "Contents" / "MacOS" / "Other");
  EXPECT_EQ(buildVersion(app).error().message, "ไม่ใช่ไฟล์ Zuvo ที่ build แล้ว");
  // A name ending in neither .app nor .exe, including a file under a folder named a.exe, gets the
  // message naming both choices.
  EXPECT_EQ(buildVersion(temp.path() / "Zuvo.zip").error().message,
            "เลือก Zuvo.app (Mac) หรือ Zuvo.exe (Windows) ที่ build แล้ว");
  EXPECT_EQ(buildVersion(temp.path() / "a.exe" / "Zuvo").error().message,
            "เลือก Zuvo.app (Mac) หรือ Zuvo.exe (Windows) ที่ build แล้ว");
  // Over 300 MiB: refused from its size alone (a sparse file, nothing is read).
  fs::path huge = temp.path() / "Huge.exe";
  spit(huge, "ZUVOVER:1.0:END");
  // 300 MiB is 314,572,800 bytes, so this sparse file is one byte over the limit.
  fs::resize_file(huge, 314'572'801);
  EXPECT_EQ(buildVersion(huge).error().message, "ไม่ใช่ไฟล์ Zuvo ที่ build แล้ว");
}

// Notes are trimmed and limited to 500 characters, not bytes. 500 copies of the three-byte UTF-8
// letter ก (1500 bytes) pass, and one more letter fails.
TEST_F(ReleaseKeyTest, PrepareSignsTheReleaseWithTrimmedNotes) {
  fs::path exe = temp.path() / "Zuvo.exe";
  spit(exe, windowsProgramHead() + "ZUVOVER:1.4.0:END");
  auto noKey = prepareRelease(data, exe, "", kStoreKey);
  ASSERT_FALSE(noKey);
  EXPECT_EQ(noKey.error().message, "เครื่องนี้ยังไม่มีกุญแจเซ็นอัปเดต กดเลือกไฟล์กุญแจก่อน");
  // The build is checked before the key.
  EXPECT_EQ(prepareRelease(data, temp.path() / "x.txt", "", kStoreKey).error().message,
            "เลือก Zuvo.app (Mac) หรือ Zuvo.exe (Windows) ที่ build แล้ว");

  ASSERT_TRUE(storeReleaseKey(data, base64Encode(kSeed)));
  std::string thai500;
  for (int i = 0; i < 500; i++) thai500 += "ก";
  auto prepared = prepareRelease(data, exe, "  " + thai500 + "\n", kStoreKey);
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_EQ(prepared->platform, "win");
  EXPECT_EQ(prepared->version, "1.4.0");
  std::string sha = "ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  // extraFields takes the build's SHA-256 hex and gives the notes plus a signature over platform,
  // version and that hash, so the same signature fails for mac.
  auto fields = *prepared->extraFields(sha);
  EXPECT_EQ(fields["notes"], thai500);
  EXPECT_TRUE(release::Verify(kStoreKey, "win", "1.4.0", sha, fields["sig"].get<std::string>()));
  EXPECT_FALSE(release::Verify(kStoreKey, "mac", "1.4.0", sha, fields["sig"].get<std::string>()));

  auto tooLong = prepareRelease(data, exe, thai500 + "ข", kStoreKey);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().message, "ข้อความอัปเดตยาวเกิน 500 ตัวอักษร");
  // Notes of spaces only trim to an empty notes field, which is allowed.
  auto empty = prepareRelease(data, exe, "   ", kStoreKey);
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty->extraFields(sha))["notes"], "");
}

TEST_F(ReleaseKeyTest, OnlyLowerCasePublishIsACommand) {
  // With no arguments or a capitalised word, runCLI leaves the start to the normal path. publish
  // without a file is handled and ends with exit code 2.
  EXPECT_FALSE(runCLI(data, {}).handled);
  EXPECT_FALSE(runCLI(data, {"Publish", "Zuvo.exe"}).handled);
  auto usage = runCLI(data, {"publish"});
  EXPECT_TRUE(usage.handled);
  EXPECT_EQ(usage.exitCode, 2);
}

// The bound methods use the key this build was made with (its development pair).
TEST_F(ReleaseKeyTest, ImportKeepsAnEarlierKeyWhenTheNewOneIsRefused) {
  // ctest names the build's scratch folder; the development key lies beside it.
  const char* scratch = std::getenv("ZUVO_TEST_TMP");
  // The test needs ctest's ZUVO_TEST_TMP to find the development key beside the build's scratch
  // folder, and skips otherwise.
  if (!scratch) GTEST_SKIP() << "run through ctest, which names the build folder";
  const std::string devKeyPath = (fs::path(scratch).parent_path() / "release-dev-key.txt").string();
  const char* devKey = devKeyPath.c_str();
  App app(data);
  EventShell shell;
  app.ctx.store(&shell);
  // Nothing is stored in the fresh data folder yet.
  EXPECT_FALSE(app.ReleaseKeyReady());

  fs::path other = temp.path() / "other.txt", big = temp.path() / "big.txt";
  spit(other, base64Encode(kOtherSeed));
  // The development key followed by 4096 spaces, which is refused below as not a key.
  spit(big, slurp(devKey) + std::string(4096, ' '));
  // The four queued dialog answers are consumed in order by the four ImportReleaseKey calls below.
  shell.queueAnswer(std::string(devKey));
  shell.queueAnswer(other.string());
  shell.queueAnswer(big.string());
  shell.queueAnswer(std::string());  // cancelled

  // The first answer, the development key, is accepted: the result is true and the key is now
  // stored.
  auto imported = app.ImportReleaseKey();
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_TRUE(*imported);
  EXPECT_TRUE(app.ReleaseKeyReady());
  std::string stored = slurp(data / "release-key.txt");
  EXPECT_EQ(shell.dialogs()[0].title, "เลือกไฟล์กุญแจเซ็นอัปเดต (update_private_key.txt)");
  // The key dialog carries its title and no file-type filters.
  EXPECT_TRUE(shell.dialogs()[0].filters.empty());

  // The second and third answers fail with the wrong-store and not-a-key messages. The cancelled
  // fourth returns success with false, and the stored key file stays byte-for-byte unchanged
  // throughout.
  EXPECT_EQ(app.ImportReleaseKey().error().message, "กุญแจนี้ไม่ใช่กุญแจของร้าน");
  EXPECT_EQ(app.ImportReleaseKey().error().message, "ไฟล์นี้ไม่ใช่กุญแจเซ็นอัปเดต");
  auto cancelled = app.ImportReleaseKey();
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
  EXPECT_EQ(slurp(data / "release-key.txt"), stored);
  EXPECT_TRUE(app.ReleaseKeyReady());
  // The context is given a null shell before the local EventShell goes out of scope.
  app.ctx.store(nullptr);
}

// PickLauncherBuild asks for a file, runs the same build checks and returns path, file name,
// platform and version as JSON. A non-build is an error, and a cancelled dialog gives JSON null.
TEST_F(ReleaseKeyTest, PickLauncherBuildReportsPathNamePlatformVersion) {
  App app(data);
  EventShell shell;
  app.ctx.store(&shell);
  fs::path exe = temp.path() / "Zuvo.exe";
  spit(exe, windowsProgramHead() + "ZUVOVER:1.4.0:END");
  shell.queueAnswer(exe.string());
  shell.queueAnswer((temp.path() / "notes.txt").string());
  shell.queueAnswer(std::string());
  auto picked = app.PickLauncherBuild();
  ASSERT_TRUE(picked) << picked.error().message;
  EXPECT_EQ(*picked, (nlohmann::json{{"path", exe.string()},
                                     {"name", "Zuvo.exe"},
                                     {"platform", "win"},
                                     {"version", "1.4.0"}}));
  EXPECT_EQ(shell.dialogs()[0].title, "เลือก Zuvo.app หรือ Zuvo.exe ที่ build แล้ว");
  EXPECT_EQ(app.PickLauncherBuild().error().message,
            "เลือก Zuvo.app (Mac) หรือ Zuvo.exe (Windows) ที่ build แล้ว");
  auto cancelled = app.PickLauncherBuild();
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  app.ctx.store(nullptr);
}

}  // namespace
}  // namespace zuvo::testing
