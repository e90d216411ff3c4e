/*
 * Decides how to answer a failed web-view process and reports a failed window in a message box.
 * onFailure counts only the failures that ask for a recovery, in a sliding span of kWithin.
 */
#include "shell/webview2/recovery.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/webview2/text.h"

namespace zuvo::webview {

Recovery FailureRecovery::onFailure(COREWEBVIEW2_PROCESS_FAILED_KIND kind, Clock::time_point now) {
  Recovery wanted;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      wanted = Recovery::reload;
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      wanted = Recovery::recreate;
      break;
    default:
      return Recovery::none;  // restarted by the runtime, the page goes on
  }
  while (!recent_.empty() && now - recent_.front() > kWithin) recent_.pop_front();
  recent_.push_back(now);
  if (static_cast<int>(recent_.size()) > kMostFailures) return Recovery::giveUp;
  return wanted;
}

bool environmentRetryHelps(HRESULT failure) {
  // The runtime missing or refusing this folder for good: waiting changes nothing.
  return failure != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) &&
         failure != HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) && failure != E_INVALIDARG;
}

void tellWindowFailed(const char* what, HRESULT code) {
  if (std::getenv("ZUVO_NO_MESSAGE_BOX")) return;
  char hex[16];
  // Ten characters and the terminator fit the 16-byte buffer.
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  std::string message = std::string(what) + "\n\nรหัสปัญหา " + hex +
                        "\nปิดแล้วเปิด Zuvo ใหม่อีกครั้ง ถ้ายังไม่ได้ ให้ติดตั้ง Microsoft Edge "
                        "WebView2 Runtime ใหม่ หรือแจ้งร้านพร้อมรหัสนี้";
  MessageBoxW(nullptr, wide(message).c_str(), L"Zuvo", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace zuvo::webview
