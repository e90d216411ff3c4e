// The launcher's operating-system services on Windows.

#include <io.h>
#include <windows.h>

#include <dpapi.h>
#include <shellapi.h>

#include <cstdlib>
#include <random>

#include "base/files.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/system/files.h"
#include "platform/system/windows_support.h"

namespace zuvo::platform {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> windowsFailure(std::string_view what, DWORD code = GetLastError()) {
  return fail(std::string(what) + ": " + windowsErrorText(code));
}

Status setText(HKEY key, const wchar_t* name, const std::wstring& text) {
  auto size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  LSTATUS set =
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), size);
  if (set != ERROR_SUCCESS) return windowsFailure("set value", static_cast<DWORD>(set));
  return {};
}

// Creates or opens the key under HKEY_CURRENT_USER with only the right to set values.
Result<UniqueKey> valueKey(const wchar_t* path) {
  HKEY key = nullptr;
  LSTATUS made = RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                 &key, nullptr);
  if (made != ERROR_SUCCESS) {
    return windowsFailure("create key " + utf8FromWide(path), static_cast<DWORD>(made));
  }
  return UniqueKey(key);
}

}  // namespace

Result<fs::path> configDir() {
  const wchar_t* folder = _wgetenv(L"AppData");
  if (!folder || !*folder) return fail("AppData is not set");
  return fs::path(folder);
}

Result<fs::path> localDataDir() {
  const wchar_t* folder = _wgetenv(L"LocalAppData");
  if (!folder || !*folder) return fail("LocalAppData is not set");
  return fs::path(folder);
}

Result<std::string> protect(std::string_view plain, const fs::path&) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return windowsFailure("protect");
  }
  std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return sealed;
}

Result<std::string> unprotect(std::string_view sealed, const fs::path&) {
  DATA_BLOB in{static_cast<DWORD>(sealed.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return windowsFailure("unprotect");
  }
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}

Status registerURLScheme(const fs::path& executable) {
  {
    TRY_ASSIGN(UniqueKey scheme, valueKey(L"Software\\Classes\\zuvo"));
    TRY_STATUS(setText(scheme.get(), nullptr, L"URL:Zuvo"));
    TRY_STATUS(setText(scheme.get(), L"URL Protocol", L""));
  }
  TRY_ASSIGN(UniqueKey command, valueKey(L"Software\\Classes\\zuvo\\shell\\open\\command"));
  return setText(command.get(), nullptr, L"\"" + executable.wstring() + L"\" \"%1\"");
}

Status noteInstalledVersion(const fs::path& executable, std::string_view version) {
  HKEY raw = nullptr;
  LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER,
                                 L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zuvo",
                                 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &raw);
  if (opened == ERROR_FILE_NOT_FOUND) return {};  // not installed by the installer
  if (opened != ERROR_SUCCESS) {
    return windowsFailure("open installed entry", static_cast<DWORD>(opened));
  }
  UniqueKey entry(raw);
  DWORD size = 0;
  if (RegGetValueW(entry.get(), nullptr, L"InstallLocation", RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS) {
    return {};
  }
  std::wstring location(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(entry.get(), nullptr, L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                   location.data(), &size) != ERROR_SUCCESS) {
    return {};
  }
  location.resize(wcsnlen(location.c_str(), location.size()));
  // The same folder however it is written: full form, no trailing separator, any case.
  auto folderName = [](const std::wstring& path) {
    std::wstring full(32768, L'\0');
    DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    full.resize(length < full.size() ? length : 0);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return full;
  };
  std::wstring installed = folderName(location);
  std::wstring running = folderName(executable.parent_path().wstring());
  if (installed.empty() ||
      CompareStringOrdinal(installed.c_str(), static_cast<int>(installed.size()), running.c_str(),
                           static_cast<int>(running.size()), TRUE) != CSTR_EQUAL) {
    return {};
  }
  return setText(entry.get(), L"DisplayVersion", wideFromUtf8(version));
}

std::optional<std::string> environmentText(const char* name) {
  const wchar_t* value = _wgetenv(wideFromUtf8(name).c_str());
  if (!value) return std::nullopt;
  return utf8FromWide(value);
}

Result<fs::path> executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return windowsFailure("executable path");
    if (length < path.size()) {
      path.resize(length);
      return fs::path(path);
    }
    path.resize(path.size() * 2);  // cut short: ask again with more room
  }
}

fs::path openFilePath(int fd) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return fs::path(path);
    }
    path.resize(length + 1);
  }
}

int processId() {
  return static_cast<int>(GetCurrentProcessId());
}

bool processAlive(int pid) {
  if (pid <= 0) return false;
  UniqueObject process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) return false;  // no such process, or not ours to wait on
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::optional<uint64_t> processStartTime(int pid) {
  if (pid <= 0) return std::nullopt;
  UniqueObject process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  return (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

namespace {

// ERROR_ELEVATION_REQUIRED, which MinGW-w64's headers don't name.
constexpr DWORD kElevationRequired = 740;

// A game whose manifest asks for administrator rights can't be created by a program without
// them: the shell starts it, and Windows asks the player first.
Result<UniqueObject> startElevated(const fs::path& program, const std::vector<std::string>& args,
                                   const fs::path& workingDir) {
  std::string joined;
  for (const std::string& arg : args) {
    if (!joined.empty()) joined += ' ';
    joined += windowsArgument(arg);
  }
  std::wstring parameters = wideFromUtf8(joined);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = workingDir.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return fail(windowsErrorText(GetLastError()));
  return UniqueObject(info.hProcess);  // none when the shell handed the start on
}

}  // namespace

struct StartedProgram::State {
  int pid = 0;
  UniqueObject process;
};

StartedProgram::StartedProgram(std::unique_ptr<State> state) : state_(std::move(state)) {}
StartedProgram::StartedProgram(StartedProgram&&) noexcept = default;
StartedProgram& StartedProgram::operator=(StartedProgram&&) noexcept = default;
StartedProgram::~StartedProgram() = default;

int StartedProgram::id() const {
  return state_ ? state_->pid : 0;
}

bool StartedProgram::running() const {
  if (!state_) return false;
  if (!state_->process.valid()) return true;  // started through the shell: not ours to watch
  return WaitForSingleObject(state_->process.get(), 0) == WAIT_TIMEOUT;
}

void StartedProgram::end() {
  if (!state_ || !state_->process.valid() || !running()) return;
  TerminateProcess(state_->process.get(), 1);
  WaitForSingleObject(state_->process.get(), 5000);
}

Result<StartedProgram> startWatchedProgram(const fs::path& program,
                                           const std::vector<std::string>& args,
                                           const fs::path& workingDir) {
  std::wstring line = wideFromUtf8(windowsCommandLine(utf8FromPath(program), args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  auto state = std::make_unique<StartedProgram::State>();
  // No handles inherited; the program's own process group, so a console signal to the
  // launcher does not reach it.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      workingDir.c_str(), &startup, &started)) {
    DWORD code = GetLastError();
    if (code != kElevationRequired) return fail(windowsErrorText(code));
    TRY_ASSIGN(state->process, startElevated(program, args, workingDir));
    if (state->process.valid()) state->pid = static_cast<int>(GetProcessId(state->process.get()));
    return StartedProgram(std::move(state));
  }
  CloseHandle(started.hThread);
  state->pid = static_cast<int>(started.dwProcessId);
  state->process = UniqueObject(started.hProcess);
  return StartedProgram(std::move(state));
}

Status startProgram(const fs::path& program, const std::vector<std::string>& args,
                    const fs::path& workingDir) {
  TRY_ASSIGN(StartedProgram started, startWatchedProgram(program, args, workingDir));
  return {};  // Windows needs no reaping
}

Status moveFolder(const fs::path& from, const fs::path& to) {
  // One rename on the same volume: Windows refuses it while a program runs from inside or a
  // file there is open without delete sharing, and then nothing has moved.
  // A scanner that still reads a new file holds its folder for a moment: wait it out.
  if (!unlessHeldLong([&] {
        return MoveFileExW(longPath(from).c_str(), longPath(to).c_str(), MOVEFILE_WRITE_THROUGH);
      })) {
    return windowsFailure("rename " + from.string() + " " + to.string());
  }
  return {};
}

Status removeFolder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return {};
  // Removing file by file would stop at the first file in use with the folder half gone:
  // move it aside first (all or nothing), then remove what no one holds any more.
  std::random_device random;
  fs::path aside = folder;
  aside += pathFromUtf8(".removing-" + std::to_string(random()));
  TRY_STATUS(moveFolder(folder, aside));
  if (auto removed = removeTree(aside); !removed) {
    // Something inside was in use after all (a file shared for deletion, or a system that
    // renames such folders): put back what is left under its own name.
    (void)moveFolder(aside, folder);
    return removed;
  }
  return {};
}

}  // namespace zuvo::platform
