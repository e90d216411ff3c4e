#pragma once
// Work handed to the window's thread from any thread: a queue, and a message that wakes the
// window to run it. Once closed, work is dropped at once (so a waiting caller sees its
// promise broken rather than waiting for ever).

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace zuvo::webview {

inline constexpr UINT kRunPending = WM_APP + 1;
// A page asked to move the window (webview2/bridge.h: beginDrag).
inline constexpr UINT kStartDrag = WM_APP + 2;

class WindowThread {
 public:
  void open(HWND window) {
    std::lock_guard lock(mu_);
    window_ = window;
  }
  HWND window() {
    std::lock_guard lock(mu_);
    return window_;
  }
  // False when the window is gone; the work is then dropped.
  bool post(std::function<void()> work) {
    HWND window;
    {
      std::lock_guard lock(mu_);
      if (!window_) return false;
      window = window_;
      pending_.push_back(std::move(work));
    }
    PostMessageW(window, kRunPending, 0, 0);
    return true;
  }
  // On the window's thread, for kRunPending.
  void runPending() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(mu_);
      work.swap(pending_);
    }
    for (auto& item : work) item();
  }
  void close() {
    std::deque<std::function<void()>> dropped;  // destroyed after the lock is let go
    std::lock_guard lock(mu_);
    window_ = nullptr;
    dropped.swap(pending_);
  }

 private:
  std::mutex mu_;
  HWND window_ = nullptr;
  std::deque<std::function<void()>> pending_;
};

}  // namespace zuvo::webview
