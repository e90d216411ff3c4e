/*
 * Asks the WebView2 loader for the installed runtime's version, and shows the install message when
 * there is none.
 */
#include "shell/webview2/runtime.h"

#include <windows.h>

#include <cstdlib>

#include "WebView2.h"
#include "shell/webview2/text.h"

namespace zuvo::webview {

std::optional<std::string> runtimeVersion() {
  LPWSTR version = nullptr;
  HRESULT result = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
  // A failure and a null string both mean no runtime; the returned string belongs to the caller
  // and is freed only after it has been converted.
  if (FAILED(result) || !version) return std::nullopt;
  std::string text = narrow(version);
  CoTaskMemFree(version);
  return text;
}

void tellRuntimeMissing() {
  if (std::getenv("ZUVO_NO_MESSAGE_BOX")) return;
  const std::string message =
      "Zuvo ต้องใช้ Microsoft Edge WebView2 Runtime ซึ่งยังไม่ได้ติดตั้งในเครื่องนี้\n\n"
      "โปรดดาวน์โหลด \"Evergreen Bootstrapper\" จาก\n"
      "https://developer.microsoft.com/microsoft-edge/webview2/\n"
      "ติดตั้ง แล้วเปิด Zuvo อีกครั้ง";
  MessageBoxW(nullptr, wide(message).c_str(), L"Zuvo", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace zuvo::webview
