// The Windows platform layer under the Windows rules: the URL scheme in the user's registry,
// the data protection, processes by id, the update swap onto a running program, and names
// that Windows reads otherwise than as written.

#include <winsock2.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/files.h"
#include "core/publish/release_key.h"
#include "core/startup.h"
#include "core/state_file.h"
#include "core/update/updater.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/single_instance.h"
#include "platform/system/files.h"
#include "platform/system/windows_support.h"
#include "release/signature.h"
#include "support.h"
#include "windows/windows_support.h"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using namespace zuvo::testing;
using namespace std::chrono_literals;

std::wstring userText(const wchar_t* key, const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof value;
  // HKCU itself: Wine does not merge the user's classes into HKEY_CLASSES_ROOT.
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return L"<missing>";
  }
  return value;
}

TEST(WindowsRegistryTest, TheUrlSchemeIsRewrittenUnderTheUsersClasses) {
  for (const fs::path& executable :
       {fs::path(L"C:\\Old\\Zuvo.exe"), fs::path(u8"C:\\Program Files\\ซูโว่ ทดลอง\\Zuvo.exe")}) {
    ASSERT_TRUE(platform::registerURLScheme(executable));
    EXPECT_EQ(userText(L"Software\\Classes\\zuvo", nullptr), L"URL:Zuvo");
    EXPECT_EQ(userText(L"Software\\Classes\\zuvo", L"URL Protocol"), L"");
    EXPECT_EQ(userText(L"Software\\Classes\\zuvo\\shell\\open\\command", nullptr),
              L"\"" + executable.wstring() + L"\" \"%1\"");
  }
}

// The installer's entry in Installed apps follows the running version only when this program
// is the installed one; a loose Zuvo.exe (Downloads) leaves it, and makes none.
TEST(WindowsRegistryTest, TheInstalledAppsVersionFollowsOnlyTheInstalledProgram) {
  const wchar_t* entryPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zuvo";
  RegDeleteTreeW(HKEY_CURRENT_USER, entryPath);
  TempDir temp;
  fs::path installed = temp.path() / u8"Programs" / u8"ซูโว่";
  fs::path loose = temp.path() / "Downloads";
  fs::create_directories(installed);
  fs::create_directories(loose);

  ASSERT_TRUE(platform::noteInstalledVersion(loose / "Zuvo.exe", "2.0.0"));
  EXPECT_EQ(userText(entryPath, L"DisplayVersion"), L"<missing>") << "no entry is made";

  HKEY raw = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, entryPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &raw, nullptr),
            ERROR_SUCCESS);
  // The installer writes the folder as the person typed it: another case, a trailing "\\".
  std::wstring location = installed.wstring() + L"\\";
  for (auto& c : location) c = static_cast<wchar_t>(towupper(c));
  RegSetValueExW(raw, L"InstallLocation", 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(location.c_str()),
                 static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t)));
  RegSetValueExW(raw, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1.0.0"),
                 sizeof(L"1.0.0"));
  RegCloseKey(raw);

  ASSERT_TRUE(platform::noteInstalledVersion(loose / "Zuvo.exe", "2.0.0"));
  EXPECT_EQ(userText(entryPath, L"DisplayVersion"), L"1.0.0") << "a loose program changes nothing";
  ASSERT_TRUE(platform::noteInstalledVersion(installed / "Zuvo.exe", "2.0.0"));
  EXPECT_EQ(userText(entryPath, L"DisplayVersion"), L"2.0.0");
  RegDeleteTreeW(HKEY_CURRENT_USER, entryPath);
}

TEST(WindowsStartupTest, TheDataFolderLiesUnderAppDataAndTheLauncherIsThisProgram) {
  TempDir temp;
  const wchar_t* before = _wgetenv(L"AppData");
  std::wstring kept = before ? before : L"";
  fs::path roaming = temp.path() / u8"ผู้ใช้" / "AppData" / "Roaming";
  fs::create_directories(roaming);
  _wputenv_s(L"AppData", roaming.c_str());
  auto folder = dataDir();
  _wputenv_s(L"AppData", L"");  // empty: no data folder, so the launcher never starts
  auto none = dataDir();
  _wputenv_s(L"AppData", kept.c_str());
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, roaming / "Zuvo");
  EXPECT_TRUE(fs::is_directory(roaming / "Zuvo"));
  EXPECT_FALSE(none);

  auto launcher = launcherPath();
  ASSERT_TRUE(launcher);
  EXPECT_EQ(*launcher, testGame().parent_path() / "windows_platform_test.exe");
}

TEST(WindowsProtectionTest, TheTokenAndTheReleaseKeyRoundTripAndAPlainTokenIsStillRead) {
  auto sealed = platform::protect("secret-token", {});
  ASSERT_TRUE(sealed) << sealed.error().message;
  EXPECT_EQ(sealed->find("secret-token"), std::string::npos);
  EXPECT_EQ(platform::unprotect(*sealed, {}).value_or("<failed>"), "secret-token");
  std::string spoilt = *sealed;
  spoilt.back() ^= 1;
  EXPECT_FALSE(platform::unprotect(spoilt, {}));
  EXPECT_FALSE(platform::unprotect("plain text", {}));

  // A state file from before the protection: its plain token is read, and saved protected.
  TempDir temp;
  fs::path file = temp.path() / u8"ผู้เล่น" / "launcher.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << R"({"token":"plain-token","installed":{}})";
  {
    StateFile state(file);
    EXPECT_EQ(state.token(), "plain-token");
    state.setToken("plain-token");
  }
  auto saved = nlohmann::json::parse(readFile(file).value());
  std::string onDisk = saved["token"];
  EXPECT_NE(onDisk, "plain-token");
  EXPECT_EQ(platform::unprotect(base64Decode(onDisk).value(), {}).value_or(""), "plain-token");
  EXPECT_EQ(StateFile(file).token(), "plain-token");

  // The release key: written protected, read back, and a plain key file is accepted too.
  std::string seed(release::seedSize, '\x07');
  std::string storeKey = base64Encode(release::publicKeyOf(seed).value());
  fs::path data = temp.path() / u8"ข้อมูล";
  fs::create_directories(data);
  ASSERT_TRUE(storeReleaseKey(data, base64Encode(seed)));
  EXPECT_EQ(readFile(data / "release-key.txt").value().find(base64Encode(seed)), std::string::npos);
  EXPECT_TRUE(loadReleaseKey(data, storeKey));
  std::ofstream(data / "release-key.txt", std::ios::binary) << base64Encode(seed);
  EXPECT_TRUE(loadReleaseKey(data, storeKey));
  // A key file named by the environment, at a Thai path.
  fs::path named = temp.path() / u8"กุญแจ.txt";
  std::ofstream(named, std::ios::binary) << base64Encode(seed);
  fs::remove(data / "release-key.txt");
  _wputenv_s(L"ZUVO_RELEASE_KEY", named.c_str());
  EXPECT_TRUE(loadReleaseKey(data, storeKey));
  _wputenv_s(L"ZUVO_RELEASE_KEY", L"");
}

TEST(WindowsProcessTest, AliveOnlyWhileTheProcessRuns) {
  EXPECT_TRUE(platform::processAlive(platform::processId()));
  TempDir temp;
  Child child(testGame(), L"--sleep=30000", temp.path());
  ASSERT_TRUE(child.started());
  EXPECT_TRUE(platform::processAlive(child.pid()));
  child.stop();  // ended, its id still held by our handle: the wait answers
  EXPECT_FALSE(platform::processAlive(child.pid()));
  int ended = child.pid();
  child.end();
  EXPECT_FALSE(platform::processAlive(ended));
  // Never used: ids are multiples of four, and this one is far beyond any given out.
  EXPECT_FALSE(platform::processAlive(0x7ffffff0));
  EXPECT_FALSE(platform::processAlive(0));
  EXPECT_FALSE(platform::processAlive(-4));
}

TEST(WindowsProcessTest, AGameStartsInItsFolderWithItsArgumentsQuoted) {
  TempDir temp;
  fs::path folder = temp.path() / u8"เกม ของฉัน";
  fs::create_directories(folder);
  fs::copy_file(testGame(), folder / u8"เกม.exe");
  std::vector<std::string> args = {"zuvo://open/เกม", "two words", "quote\"inside", "tail\\", ""};
  ASSERT_TRUE(platform::startProgram(folder / u8"เกม.exe", args, folder));
  fs::path played = folder / "played.txt";
  for (int i = 0; i < 200 && !fs::exists(played); i++) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(100ms);  // written in one go, then closed
  std::string expected = (folder / u8"เกม.exe").string();
  for (const auto& argument : args) expected += "\n" + argument;
  EXPECT_EQ(readFile(played).value_or("<none>"), expected);
}

// The watch an update keeps on the program it started: an end of the program's own is seen,
// and one that hangs is ended.
TEST(WindowsProcessTest, AWatchedProgramIsSeenToEndAndCanBeEnded) {
  TempDir temp;
  auto quick = platform::startWatchedProgram(testGame(), {"--sleep=0"}, temp.path());
  ASSERT_TRUE(quick) << quick.error().message;
  EXPECT_GT(quick->id(), 0);
  for (int i = 0; i < 200 && quick->running(); i++) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(quick->running());

  auto hanging = platform::startWatchedProgram(testGame(), {"--sleep=60000"}, temp.path());
  ASSERT_TRUE(hanging) << hanging.error().message;
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(hanging->running());
  EXPECT_TRUE(platform::processAlive(hanging->id()));
  hanging->end();
  EXPECT_FALSE(hanging->running());
  EXPECT_FALSE(platform::processAlive(hanging->id()));
}

TEST(WindowsUpdateTest, TheRunningProgramIsMovedAsideAndItsPlaceTaken) {
  TempDir temp;
  fs::path folder = temp.path() / u8"โปรแกรม";
  fs::create_directories(folder / "data");
  fs::copy_file(testGame(), folder / "Zuvo.exe");
  Child running(folder / "Zuvo.exe", L"--sleep=30000", folder);
  ASSERT_TRUE(running.started());
  // A running program can't be deleted or written over ...
  EXPECT_FALSE(DeleteFileW((folder / "Zuvo.exe").c_str()));
  EXPECT_FALSE(platform::createFile(folder / "Zuvo.exe", 0755, platform::Create::truncate));
  // ... but it can be moved aside, and the new program takes its name.
  Updater updater(folder / "data");
  ASSERT_TRUE(updater.renameOnce(folder / "Zuvo.exe", folder / "Zuvo.exe.old"));
  ASSERT_TRUE(writeFile(folder / "Zuvo.new", "new program", 0755));
  ASSERT_TRUE(updater.renameOnce(folder / "Zuvo.new", folder / "Zuvo.exe"));
  EXPECT_EQ(readFile(folder / "Zuvo.exe").value_or(""), "new program");
  EXPECT_TRUE(platform::processAlive(running.pid()));
  // The moved-aside program stays until it has ended; the next start deletes it then.
  EXPECT_FALSE(DeleteFileW((folder / "Zuvo.exe.old").c_str()));
  running.end();
  EXPECT_TRUE(DeleteFileW((folder / "Zuvo.exe.old").c_str()));
}

TEST(WindowsProcessTest, ALauncherIdReusedByAnotherProcessIsNotTakenForTheLauncher) {
  TempDir temp;
  Child running(testGame(), L"--sleep=30000", temp.path());
  ASSERT_TRUE(running.started());
  auto started = platform::processStartTime(running.pid());
  ASSERT_TRUE(started);
  Updater updater(temp.path());
  std::string id = std::to_string(running.pid());
  ASSERT_TRUE(writeFile(temp.path() / "launcher.pid", id, 0644));
  ASSERT_TRUE(
      writeFile(temp.path() / "launcher.started", id + " " + std::to_string(*started), 0644));
  EXPECT_TRUE(updater.otherCopyRunning());
  ASSERT_TRUE(
      writeFile(temp.path() / "launcher.started", id + " " + std::to_string(*started - 10), 0644));
  EXPECT_FALSE(updater.otherCopyRunning());
}

TEST(WindowsFolderTest, AFileInUseKeepsItsFolderWhole) {
  TempDir temp;
  fs::path folder = temp.path() / u8"เกม";
  fs::create_directories(folder / "data");
  ASSERT_TRUE(writeFile(folder / "data" / "a.pak", "a", 0644));
  ASSERT_TRUE(writeFile(folder / u8"ภาษา.txt", "b", 0644));
  // A game holds its file the way programs do by default: no delete sharing.
  HANDLE held = CreateFileW((folder / u8"ภาษา.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto moved = platform::moveFolder(folder, temp.path() / "aside");
  if (moved && underWine()) {
    CloseHandle(held);
    // Wine renames a folder that holds a file in use (and the folder of a running program);
    // Windows refuses both, which is what keeps the game whole. The launcher's side of it
    // (the Thai messages, the record kept) is checked through the folder operations' seam
    // in InstallTest and InstalledTest.
    GTEST_SKIP() << "Wine moved a folder holding a file in use; Windows refuses";
  }
  EXPECT_FALSE(moved);
  EXPECT_FALSE(platform::removeFolder(folder));
  // Nothing went: not the files before the one in use, nor the folder's name.
  EXPECT_TRUE(fs::exists(folder / "data" / "a.pak"));
  EXPECT_TRUE(fs::exists(folder / u8"ภาษา.txt"));
  CloseHandle(held);
  EXPECT_TRUE(platform::removeFolder(folder));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(temp.path()));  // nothing left aside either
}

// A junction the way Windows' own tools make one (mklink /J): a mount-point reparse point.
bool makeJunction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE folder = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  std::wstring substitute = L"\\??\\" + target.wstring();
  std::wstring print = target.wstring();
  // REPARSE_DATA_BUFFER's mount-point form: tag, lengths, then both names with their nulls.
  std::vector<char> buffer(8 + 8 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  auto put16 = [&](size_t at, size_t value) {
    buffer[at] = static_cast<char>(value & 0xFF);
    buffer[at + 1] = static_cast<char>(value >> 8);
  };
  uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  BOOL made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                              static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  CloseHandle(folder);
  return made && (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(WindowsFolderTest, RemovingAGameTakesItsReadOnlyFilesAndLeavesWhatItsJunctionsReach) {
  TempDir temp;
  fs::path moved = temp.path() / "D" / u8"เกมใหญ่";  // where a player moved the big files
  fs::create_directories(moved);
  ASSERT_TRUE(writeFile(moved / "world.pak", "world", 0644));
  fs::path game = temp.path() / u8"เกม";
  fs::create_directories(game / "saves");
  ASSERT_TRUE(writeFile(game / "saves" / "slot1.sav", "save", 0644));
  ASSERT_TRUE(SetFileAttributesW((game / "saves" / "slot1.sav").c_str(), FILE_ATTRIBUTE_READONLY));
  bool junction = makeJunction(game / "data", moved);

  ASSERT_TRUE(platform::removeFolder(game));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game)));
  EXPECT_EQ(readFile(moved / "world.pak").value_or(""), "world");
  if (!junction) {
    // Wine makes no junction: a folder that the walk is told is a reparse point stands in
    // for one. It is removed as a link, never entered: here that fails on a folder that
    // still holds files, and the files stay.
    EXPECT_FALSE(
        platform::removeEntry(moved, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    EXPECT_EQ(readFile(moved / "world.pak").value_or(""), "world");
  }
}

TEST(WindowsFolderTest, ARenameWaitsForAScannerThatHoldsTheNewFile) {
  TempDir temp;
  fs::path folder = temp.path() / u8"ใหม่ มาก";
  fs::create_directories(folder);
  ASSERT_TRUE(writeFile(folder / "Game.exe", "new", 0755));
  Child scanner(testGame(), L"--sleep=1500 \"--hold=" + (folder / "Game.exe").wstring() + L"\"",
                temp.path());
  ASSERT_TRUE(scanner.started());
  for (int i = 0; i < 200 && !fs::exists(temp.path() / "played.txt"); i++) {
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(fs::exists(temp.path() / "played.txt"));
  if (MoveFileExW((folder / "Game.exe").c_str(), (folder / "Probe.exe").c_str(), 0)) {
    GTEST_SKIP() << "this system renames a file held without delete sharing";
  }
  // Refused while held; both renames go through once the scanner lets go.
  EXPECT_TRUE(platform::renameFile(folder / "Game.exe", folder / "Zuvo.exe"));
  EXPECT_TRUE(platform::moveFolder(folder, temp.path() / "game"));
  EXPECT_EQ(readFile(temp.path() / "game" / "Zuvo.exe").value_or(""), "new");
}

// Wine takes long paths as they are; Windows refuses them (without a machine-wide policy)
// unless they are written in the long form these calls are given.
TEST(WindowsFolderTest, PathsTooLongForWindowsAreGivenInTheirLongForm) {
  std::wstring deep;
  for (int level = 0; level < 40; level++) deep += L"\\ระดับ" + std::to_wstring(level);
  const struct {
    std::wstring path, expected;
  } cases[] = {
      {L"C:\\เกม\\a.dat", L"C:\\เกม\\a.dat"},
      {L"C:/games" + deep + L"/../x/a.dat",
       L"\\\\?\\C:\\games" + deep.substr(0, deep.rfind(L'\\')) + L"\\x\\a.dat"},
      {L"\\\\server\\share" + deep, L"\\\\?\\UNC\\server\\share" + deep},
      {L"\\\\?\\C:\\games" + deep, L"\\\\?\\C:\\games" + deep},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(platform::longPath(fs::path(path)), expected) << fs::path(path).string();
  }
}

TEST(WindowsSingleInstanceTest, ASecondStartHandsItsAddressToTheFirst) {
  std::string id = "zuvo-test-" + std::to_string(GetCurrentProcessId());
  auto first = platform::SingleInstance::claim(id, {});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_NE(*first, nullptr);
  std::mutex mu;
  std::condition_variable arrived;
  std::vector<std::vector<std::string>> starts;
  (*first)->listen([&](const std::vector<std::string>& args, const std::string&) {
    std::lock_guard lock(mu);
    starts.push_back(args);
    arrived.notify_all();
  });
  for (const std::string url : {"zuvo://open/เกม-หนึ่ง", "zuvo://open/two"}) {
    auto second = platform::SingleInstance::claim(id, {url});
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, nullptr);  // this copy ends
  }
  std::unique_lock lock(mu);
  arrived.wait_for(lock, 10s, [&] { return starts.size() == 2; });
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0], std::vector<std::string>{"zuvo://open/เกม-หนึ่ง"});
  EXPECT_EQ(starts[1], std::vector<std::string>{"zuvo://open/two"});
  lock.unlock();
  first->reset();  // the first copy ends: the next start is the running one
  auto next = platform::SingleInstance::claim(id, {});
  ASSERT_TRUE(next);
  EXPECT_NE(*next, nullptr);
}

TEST(WindowsSingleInstanceTest, OnlyThisUserMayOpenThePipe) {
  std::string id = "zuvo-dacl-" + std::to_string(GetCurrentProcessId());
  auto first = platform::SingleInstance::claim(id, {});
  ASSERT_TRUE(first && *first);
  (*first)->listen([](const std::vector<std::string>&, const std::string&) {});

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<char> user(256);
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), user.size(), &size));
  CloseHandle(token);
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  wchar_t* sid = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(me, &sid));
  std::wstring pipeName = L"\\\\.\\pipe\\" + std::wstring(id.begin(), id.end()) + L"-" + sid;
  LocalFree(sid);

  // The listener makes the pipe on its own thread.
  bool waiting = false;
  for (int i = 0; i < 100 && !(waiting = WaitNamedPipeW(pipeName.c_str(), 5000)); i++) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(waiting);
  HANDLE pipe = CreateFileW(pipeName.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
  CloseHandle(pipe);
  ASSERT_NE(dacl, nullptr);
  // One entry: this user, allowed. No one else (not Everyone, not anonymous logons).
  ASSERT_EQ(dacl->AceCount, 1);
  ACCESS_ALLOWED_ACE* entry = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&entry)));
  EXPECT_EQ(entry->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&entry->SidStart), me));
  LocalFree(descriptor);
}

TEST(WindowsCommandLineTest, TheQuotingSplitsBackTheWayWindowsSplitsIt) {
  std::vector<std::string> args = {
      "plain",         "",         "two words", "trailing\\", "dir with space\\", "say \"hi\"",
      "back\\\"quote", "ผู้เล่น ไทย", "a\\\\b"};
  std::wstring line = platform::wideFromUtf8(platform::windowsCommandLine("C:\\x\\y.exe", args));
  int count = 0;
  wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  ASSERT_EQ(count, static_cast<int>(args.size() + 1));
  EXPECT_EQ(std::wstring(split[0]), L"C:\\x\\y.exe");
  for (size_t i = 0; i < args.size(); i++) {
    EXPECT_EQ(platform::utf8FromWide(split[i + 1]), args[i]) << i;
  }
  LocalFree(split);
}

}  // namespace
}  // namespace zuvo
