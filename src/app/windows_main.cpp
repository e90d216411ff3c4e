// Zuvo.exe: the launcher on Windows. The same start as the Linux program, with the
// web-view window.

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/launcher.h"
#include "shell/webview2/window.h"

int wmain(int argc, wchar_t** argv) {
  // Before any DLL loads late: System32 only, never this program's folder or the working one.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  using namespace zuvo;
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) {
    std::u8string text = std::filesystem::path(argv[i]).u8string();
    args.emplace_back(text.begin(), text.end());
  }
  return runLauncher(args, runWebViewWindow);
}
