#pragma once
// The desktop shell as the launcher sees it: the GTK window or the loopback devshell.
//
// Threads: emit, openFileDialog, openBrowser and the window operations may be called from
// any thread; implementations hop to their own thread where they must.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvo {

struct FileFilter {
  std::string name;     // "รูปภาพ"
  std::string pattern;  // "*.jpg;*.jpeg;*.png"
};

struct OpenFileOptions {
  std::string title;
  std::vector<FileFilter> filters;
};

// A word for the desktop while the window is not in front ("a game is installed"); clicking
// it runs `onClick` (on a thread of the shell's) after the shell has brought the window up.
struct Notice {
  std::string tag;    // one notice per tag: a newer one replaces it (the game id)
  std::string title;  // Thai, one line
  std::string body;
  std::function<void()> onClick;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends one named event with one JSON value to every page subscriber.
  virtual void emit(std::string_view name, const nlohmann::json& value) = 0;
  // Blocks the calling (worker) thread until the person chooses; empty text when cancelled.
  virtual Result<std::string> openFile(const OpenFileOptions& options) = 0;
  virtual void openBrowser(const std::string& url) = 0;
  // Shows a folder in the system's file manager; false when it can't. (Web addresses only go
  // to openBrowser: a folder is never handed over as one.)
  virtual bool openFolder(const std::filesystem::path& folder) {
    (void)folder;
    return false;
  }
  virtual void unminimise() = 0;
  virtual void show() = 0;
  virtual void setAlwaysOnTop(bool onTop) = 0;
  virtual void quit() = 0;

  // True while the window is the one the person works in (focused, not minimised). Shells
  // that can't tell say true, so nothing is sent to the desktop for nothing.
  virtual bool inFront() { return true; }
  virtual void notify(const Notice&) {}
  // The game downloads' overall progress on the window's taskbar button, 0 to 1; nothing:
  // none runs. Where the desktop shows no such thing, nothing happens.
  virtual void showProgress(std::optional<double>) {}
};

}  // namespace zuvo
