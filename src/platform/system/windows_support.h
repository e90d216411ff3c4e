#pragma once
// Owners of Windows handles and the UTF-8/UTF-16 conversions, for the windows_* files only.
// Text is UTF-8 everywhere in the launcher and UTF-16 only at a Windows call.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace zuvo::platform {

// One owner per kind of handle: closed with its own function when the owner goes away.
template <class Handle, auto close, auto invalid>
class UniqueWindowsHandle {
 public:
  UniqueWindowsHandle() = default;
  explicit UniqueWindowsHandle(Handle handle) : handle_(handle) {}
  ~UniqueWindowsHandle() { reset(); }
  UniqueWindowsHandle(UniqueWindowsHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, invalid())) {}
  UniqueWindowsHandle& operator=(UniqueWindowsHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, invalid());
    }
    return *this;
  }
  UniqueWindowsHandle(const UniqueWindowsHandle&) = delete;
  UniqueWindowsHandle& operator=(const UniqueWindowsHandle&) = delete;

  Handle get() const { return handle_; }
  Handle release() { return std::exchange(handle_, invalid()); }
  bool valid() const { return handle_ != invalid(); }
  void reset() {
    if (valid()) close(handle_);
    handle_ = invalid();
  }

 private:
  Handle handle_ = invalid();
};

inline HANDLE noHandle() {
  return INVALID_HANDLE_VALUE;
}
inline HANDLE nullHandle() {
  return nullptr;
}
inline HKEY noKey() {
  return nullptr;
}
// A kernel handle that fails as INVALID_HANDLE_VALUE (files, pipes) ...
using UniqueHandle = UniqueWindowsHandle<HANDLE, CloseHandle, noHandle>;
// ... and one that fails as null (processes, events, mutexes).
using UniqueObject = UniqueWindowsHandle<HANDLE, CloseHandle, nullHandle>;
using UniqueKey = UniqueWindowsHandle<HKEY, RegCloseKey, noKey>;
// A folder listing of FindFirstFileExW.
using UniqueFind = UniqueWindowsHandle<HANDLE, FindClose, noHandle>;

// A file just written is often held for a moment by an antivirus scanner, without delete
// sharing: a rename refused for sharing or access is tried again for a few seconds before
// the refusal counts. `attempt` answers the Windows call's success; the last error stays.
template <class Attempt>
bool unlessHeldLong(Attempt attempt) {
  constexpr int kAttempts = 30;
  constexpr DWORD kWaitMs = 100;
  for (int tried = 1;; ++tried) {
    if (attempt()) return true;
    DWORD code = GetLastError();
    bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
                code == ERROR_LOCK_VIOLATION;
    if (!held || tried == kAttempts) {
      SetLastError(code);
      return false;
    }
    Sleep(kWaitMs);
  }
}

inline std::wstring wideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

inline std::string utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// std::filesystem keeps UTF-16 on Windows; its narrow constructor would read the code page.
inline std::filesystem::path pathFromUtf8Text(std::string_view text) {
  return std::filesystem::path(wideFromUtf8(text));
}

// The path as Windows calls take it whatever its length: Windows refuses a path of
// MAX_PATH (260) characters or more (248 for a folder) unless it is written in its long
// form, "\\?\C:\..." or "\\?\UNC\server\share\...", which the system takes as it
// stands: so it is made absolute first, with "/" as "\" and "." and ".." resolved. Shorter
// paths are given as they are.
inline std::wstring longPath(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
  if (text.size() < MAX_PATH - 12) return text;
  std::wstring full(text.size() + MAX_PATH, L'\0');
  DWORD length =
      GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return text;  // the call itself then fails
  full.resize(length);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Removes one entry of a folder walk as FindFirstFileExW described it (attributes): a folder
// with what it holds, a link (junction, directory or file link) by itself, a read-only file
// after clearing that. removeTree's step; the tests give it attributes Wine can't make.
Status removeEntry(const std::filesystem::path& path, DWORD attributes);

// The system's text for a Windows error code, on one line.
inline std::string windowsErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length && buffer) text = utf8FromWide(std::wstring_view(buffer, length));
  if (buffer) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

}  // namespace zuvo::platform
