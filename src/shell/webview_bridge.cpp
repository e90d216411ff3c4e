/*
 * Carries calls between the page's script and the native registry. handle acts on each web message
 * by kind. A drag starts the caption's move loop. A clipboard write or a malformed message is
 * answered at once. A call runs on the runner's thread, and its answer is posted back to the
 * window's thread. Answers and events reach the page only as scripts through runScript_.
 */
#include "shell/webview_bridge.h"

#include <cstring>

#include "shell/bridge_message.h"
#include "shell/webview_text.h"

namespace zuvo::webview {

using nlohmann::json;
using shell::scriptValue;

namespace {

// The clipboard is one per session: opened for as short as possible, always closed.
class OpenClipboardGuard {
 public:
  // OpenClipboard fails when another window holds the clipboard; the guard remembers the outcome
  // so the destructor closes only a clipboard it opened.
  explicit OpenClipboardGuard(HWND window) : open_(OpenClipboard(window)) {}
  ~OpenClipboardGuard() {
    if (open_) CloseClipboard();
  }
  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

}  // namespace

bool setClipboardText(HWND window, std::string_view text) {
  std::wstring wideText = wide(text);
  // Includes the terminating null from c_str: with a two-byte wchar_t, "ab" takes 3 × 2 = 6 bytes.
  size_t bytes = (wideText.size() + 1) * sizeof(wchar_t);
  OpenClipboardGuard clipboard(window);
  if (!clipboard || !EmptyClipboard()) return false;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory) return false;
  if (void* target = GlobalLock(memory)) {
    std::memcpy(target, wideText.c_str(), bytes);
    GlobalUnlock(memory);
    if (SetClipboardData(CF_UNICODETEXT, memory)) return true;  // the clipboard owns it now
  }
  // Reached when locking or handing over fails, so the block is freed here.
  GlobalFree(memory);
  return false;
}

Bridge::Bridge(const Registry& registry, Runner runner, std::shared_ptr<WindowThread> thread)
    : registry_(registry), runner_(std::move(runner)), thread_(std::move(thread)) {}

void Bridge::handle(std::string_view text) {
  shell::BridgeMessage message = shell::readBridgeMessage(text);
  switch (message.kind) {
    case shell::BridgeMessage::Kind::ignore:
      return;
    case shell::BridgeMessage::Kind::drag:
      // The caption's own move loop; the press is in the web view's process, so let it go.
      if (HWND window = thread_->window()) {
        ReleaseCapture();
        SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      }
      return;
    case shell::BridgeMessage::Kind::bad:
      resolve(page_, message.id, fail(message.failure));
      return;
    case shell::BridgeMessage::Kind::call:
      startCall(message.id, std::move(message.method), std::move(message.args));
      return;
    case shell::BridgeMessage::Kind::clipboard:
      resolve(page_, message.id,
              setClipboardText(thread_->window(), message.text) ? Result<json>(json(nullptr))
                                                                : fail("clipboard busy"));
      return;
  }
}

void Bridge::startCall(const json& id, std::string method, json args) {
  // Capturing a reference to the bridge and the current page_ keeps the bridge alive while the
  // work runs, and ties its answer to the document that asked.
  bool started = runner_([self = shared_from_this(), page = page_, id, method = std::move(method),
                          args = std::move(args)] {
    Result<json> result = dispatch(self->registry_, method, args);
    self->thread_->post(
        [self, page, id, result = std::move(result)] { self->resolve(page, id, result); });
  });
  if (!started) resolve(page_, id, fail("closing"));
}

void Bridge::resolve(uint64_t page, const json& id, const Result<json>& result) {
  // Dropped when no view is attached, or when newPage has run since the call began.
  if (!runScript_ || page != page_) return;
  evaluate("window.__zuvoNative&&window.__zuvoNative.resolve(" + scriptValue(id) +
           (result ? ",true," + scriptValue(*result)
                   : ",false," + scriptValue(json(result.error().message))) +
           ")");
}

void Bridge::emit(std::string_view name, const json& value) {
  std::string script = "window.__zuvoNative&&window.__zuvoNative.dispatch(" +
                       scriptValue(json(std::string(name))) + "," + scriptValue(value) + ")";
  // Posted because emit may run on any thread; runScript_ is checked again when the script runs.
  thread_->post([self = shared_from_this(), script = std::move(script)] {
    if (self->runScript_) self->evaluate(script);
  });
}

void Bridge::evaluate(const std::string& script) {
  runScript_(wide(script));
}

}  // namespace zuvo::webview
