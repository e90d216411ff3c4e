/*
 * Finds the installed WebView2 runtime's version and, when there is none, tells the person in a
 * message box; two helpers convert between UTF-8 and UTF-16.
 */
#include "shell/webview_runtime.h"

#include <windows.h>

#include <cstdlib>

#include "WebView2.h"

namespace zuvo::webview {

namespace {

std::wstring wide(const std::string& text) {
  // An empty text gives a length of 0 and so an empty result.
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

std::string narrow(const wchar_t* text) {
  // With -1 the count includes the terminator, so 0 (failure) or 1 (empty) gives an empty string;
  // L"1.0" gives 4, trimmed to 3.
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  out.resize(static_cast<size_t>(length - 1));
  return out;
}

}  // namespace

std::optional<std::string> runtimeVersion() {
  LPWSTR version = nullptr;
  HRESULT result = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
  if (FAILED(result) || !version) return std::nullopt;
  std::string text = narrow(version);
  CoTaskMemFree(version);
  return text;
}

void tellRuntimeMissing() {
  // Any value, even an empty one, suppresses the box.
  if (std::getenv("ZUVO_NO_MESSAGE_BOX")) return;
  const std::string message =
      "Zuvo ต้องใช้ Microsoft Edge WebView2 Runtime ซึ่งยังไม่ได้ติดตั้งในเครื่องนี้\n\n"
      "โปรดดาวน์โหลด \"Evergreen Bootstrapper\" จาก\n"
      "https://developer.microsoft.com/microsoft-edge/webview2/\n"
      "ติดตั้ง แล้วเปิด Zuvo อีกครั้ง";
  // MB_SETFOREGROUND brings the box forward, since it has no owner window.
  MessageBoxW(nullptr, wide(message).c_str(), L"Zuvo", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace zuvo::webview
