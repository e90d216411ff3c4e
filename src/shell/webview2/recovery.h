#pragma once
// What the window does when a process of the web view fails: a page whose renderer ended or
// hangs is loaded again; a browser process that ended takes the whole view with it, which is
// made anew; the other processes (GPU, utilities) the runtime restarts itself. Failing again
// and again, the window stops trying and tells the person.

#include <chrono>
#include <deque>

#include "WebView2.h"

namespace zuvo::webview {

enum class Recovery { none, reload, recreate, giveUp };

class FailureRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMostFailures = 3;
  static constexpr std::chrono::seconds kWithin{60};

  Recovery onFailure(COREWEBVIEW2_PROCESS_FAILED_KIND kind, Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;  // failures that asked for a recovery
};

// Whether a failed start of the web view's environment is worth another try after a short
// wait: the browser process of the launcher that just updated itself may still be closing
// over the same data folder.
bool environmentRetryHelps(HRESULT failure);

// The Thai message box for a window that could not be made or keeps failing, with the
// failure's code for whoever helps the person (none under ZUVO_NO_MESSAGE_BOX).
void tellWindowFailed(const char* what, HRESULT code);

}  // namespace zuvo::webview
