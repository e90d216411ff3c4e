#pragma once
// The bridge (shell/bridge.h) in the web view: calls arrive as web messages (the same JSON
// texts as in the GTK window), scripts run through the view's ExecuteScript, and work
// reaches the window's thread through its message queue (webview2/thread.h).

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/bridge.h"
#include "shell/webview2/thread.h"

namespace zuvo::webview {

// Runs one script in the page: the web view's ExecuteScript (a test gives its own).
using ScriptRunner = std::function<void(const std::wstring& script)>;

class Bridge : public shell::Bridge {
 public:
  // `registry` must outlive every call, including calls still running after the window
  // has closed (their owner joins them).
  Bridge(const Registry& registry, Runner runner, std::shared_ptr<WindowThread> thread);

  // On the window's thread: where answers and events go (empty when the view goes).
  void attach(ScriptRunner runScript) { runScript_ = std::move(runScript); }

 private:
  bool attached() const override { return static_cast<bool>(runScript_); }
  void runScript(const std::string& script) override;
  void onWindowThread(std::function<void()> work) override;
  void startDrag() override;
  Status copyText(const std::string& text) override;

  std::shared_ptr<WindowThread> thread_;
  ScriptRunner runScript_;  // window's thread only
};

// For kStartDrag: the caption's move loop, while the person still holds the button that
// pressed on the page (a quick click is over by now, and then nothing moves).
void beginDrag(HWND window);

// Puts `text` on the clipboard as Unicode text.
bool setClipboardText(HWND window, std::string_view text);

}  // namespace zuvo::webview
