#pragma once
// The desktop shell as the launcher sees it: the GTK window or the loopback devshell.
//
// Threads: emit, openFileDialog, openBrowser and the window operations may be called from
// any thread; implementations hop to their own thread where they must.

#include <filesystem>
#include <nlohmann/json.hpp>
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
};

}  // namespace zuvo
