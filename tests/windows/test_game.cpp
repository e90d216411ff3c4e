// A stand-in game for the Windows tests: writes "played.txt" (its own path and arguments,
// UTF-8) into its working folder, then stays while "stay.txt" lies beside it (at most a
// minute), or for --sleep=<ms>. --hold=<file> keeps that file open without delete sharing
// (as a virus scanner reading a new file does) from before "played.txt" until it ends.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

int wmain(int count, wchar_t** arguments) {
  std::wstring program(MAX_PATH * 4, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  std::u8string text = fs::path(program).u8string();
  long sleep = 0;
  HANDLE held = INVALID_HANDLE_VALUE;
  for (int i = 1; i < count; i++) {
    std::wstring argument = arguments[i];
    text += u8"\n" + fs::path(argument).u8string();
    if (argument.starts_with(L"--sleep=")) sleep = std::stol(argument.substr(8));
    if (argument.starts_with(L"--hold=")) {
      held = CreateFileW(argument.substr(7).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
  }
  {
    std::ofstream played(fs::current_path() / L"played.txt", std::ios::binary);
    played.write(reinterpret_cast<const char*>(text.data()),
                 static_cast<std::streamsize>(text.size()));
  }
  fs::path stay = fs::path(program).parent_path() / L"stay.txt";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (fs::exists(stay) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  return 0;
}
