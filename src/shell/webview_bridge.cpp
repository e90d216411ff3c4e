#include "shell/webview_bridge.h"

#include <cstring>

#include "WebView2.h"
#include "shell/webview_text.h"

namespace zuvo::webview {

using nlohmann::json;

namespace {

// JSON as a JavaScript expression: ASCII only, invalid UTF-8 replaced rather than thrown.
std::string scriptValue(const json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

json member(const json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? json() : *found;
}

// The clipboard is one per session: opened for as short as possible, always closed.
class OpenClipboardGuard {
 public:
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
  GlobalFree(memory);
  return false;
}

Bridge::Bridge(const Registry& registry, Runner runner, std::shared_ptr<WindowThread> thread)
    : registry_(registry), runner_(std::move(runner)), thread_(std::move(thread)) {}

void Bridge::handle(std::string_view text) {
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  json kind = member(message, "kind");
  if (kind == "drag") {
    // The caption's own move loop; the press is in the web view's process, so let it go.
    if (HWND window = thread_->window()) {
      ReleaseCapture();
      SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    }
    return;
  }
  json id = member(message, "id");
  if (!id.is_number_integer()) return;
  if (kind == "call") {
    json method = member(message, "method");
    if (!method.is_string()) {
      resolve(page_, id, fail("bad call"));
      return;
    }
    startCall(id, method.get<std::string>(), member(message, "args"));
  } else if (kind == "clipboard") {
    json text = member(message, "text");
    if (!text.is_string()) {
      resolve(page_, id, fail("bad clipboard text"));
      return;
    }
    bool copied = setClipboardText(thread_->window(), text.get<std::string>());
    resolve(page_, id, copied ? Result<json>(json(nullptr)) : fail("clipboard busy"));
  }
}

void Bridge::startCall(const json& id, std::string method, json args) {
  bool started = runner_([self = shared_from_this(), page = page_, id, method = std::move(method),
                         args = std::move(args)] {
    Result<json> result = dispatch(self->registry_, method, args);
    self->thread_->post(
        [self, page, id, result = std::move(result)] { self->resolve(page, id, result); });
  });
  if (!started) resolve(page_, id, fail("closing"));
}

void Bridge::resolve(uint64_t page, const json& id, const Result<json>& result) {
  if (!view_ || page != page_) return;
  evaluate("window.__zuvoNative&&window.__zuvoNative.resolve(" + scriptValue(id) +
           (result ? ",true," + scriptValue(*result)
                   : ",false," + scriptValue(json(result.error().message))) +
           ")");
}

void Bridge::emit(std::string_view name, const json& value) {
  std::string script = "window.__zuvoNative&&window.__zuvoNative.dispatch(" +
                       scriptValue(json(std::string(name))) + "," + scriptValue(value) + ")";
  thread_->post([self = shared_from_this(), script = std::move(script)] {
    if (self->view_) self->evaluate(script);
  });
}

void Bridge::evaluate(const std::string& script) {
  view_->ExecuteScript(wide(script).c_str(), nullptr);
}

}  // namespace zuvo::webview
