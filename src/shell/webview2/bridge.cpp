#include "shell/webview2/bridge.h"

#include <cstring>

#include "shell/webview2/text.h"

namespace zuvo::webview {

namespace {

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
    : shell::Bridge(registry, std::move(runner)), thread_(std::move(thread)) {}

void Bridge::runScript(const std::string& script) {
  runScript_(wide(script));
}

void Bridge::onWindowThread(std::function<void()> work) {
  thread_->post(std::move(work));
}

void Bridge::startDrag() {
  // Not here: a modal move loop must not run inside the web view's message handler. The
  // window starts it once the handler has returned.
  if (HWND window = thread_->window()) PostMessageW(window, kStartDrag, 0, 0);
}

void beginDrag(HWND window) {
  // The physical button that acts as the primary one (swapped for left-handed mice).
  int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if (!(GetAsyncKeyState(primary) & 0x8000)) return;
  // The caption's own move loop; the press is in the web view's process, so let it go.
  ReleaseCapture();
  SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

Status Bridge::copyText(const std::string& text) {
  if (!setClipboardText(thread_->window(), text)) return fail("clipboard busy");
  return {};
}

}  // namespace zuvo::webview
