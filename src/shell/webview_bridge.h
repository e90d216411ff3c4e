#pragma once
// The bridge between the pages' runtime and the native registry, in the web view: calls
// arrive as web messages (the same JSON texts as in the GTK window), run on the App's call
// threads, and are answered by script on the window's thread. emit may be called from any
// thread.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/bindings.h"
#include "shell/webview_thread.h"

namespace zuvo::webview {

// Runs one script in the page: the web view's ExecuteScript (a test gives its own).
using ScriptRunner = std::function<void(const std::wstring& script)>;

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  // Runs a call's work on a thread of its owner; false when the owner takes no more work.
  using Runner = std::function<bool(std::function<void()> work)>;
  // `registry` must outlive every call, including calls still running after the window
  // has closed (their owner joins them).
  Bridge(const Registry& registry, Runner runner, std::shared_ptr<WindowThread> thread);

  // On the window's thread: where answers and events go (empty when the view goes), a new
  // document.
  void attach(ScriptRunner runScript) { runScript_ = std::move(runScript); }
  void newPage() { page_++; }
  // A web message from the pages' origin, on the window's thread.
  void handle(std::string_view text);
  void emit(std::string_view name, const nlohmann::json& value);

 private:
  void startCall(const nlohmann::json& id, std::string method, nlohmann::json args);
  void resolve(uint64_t page, const nlohmann::json& id, const Result<nlohmann::json>& result);
  void evaluate(const std::string& script);

  const Registry& registry_;
  Runner runner_;
  std::shared_ptr<WindowThread> thread_;
  ScriptRunner runScript_;  // window's thread only
  // Counts documents, so an answer meant for an earlier document (whose call ids start again
  // at 1) never reaches a later one.
  uint64_t page_ = 0;
};

// Puts `text` on the clipboard as Unicode text.
bool setClipboardText(HWND window, std::string_view text);

}  // namespace zuvo::webview
