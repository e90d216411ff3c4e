/*
 * Converts between UTF-8 and UTF-16 with the Windows conversion calls, each measuring the output
 * first and then filling a buffer of that size.
 */
#include "shell/webview2/text.h"

#include <windows.h>

namespace zuvo::webview {

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

std::string narrow(const wchar_t* text) {
  if (!text) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // With -1 the measured length counts the terminator, so 1 means an empty string; the terminator
  // is dropped by the resize below.
  if (length <= 1) return {};
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  out.resize(static_cast<size_t>(length - 1));
  return out;
}

}  // namespace zuvo::webview
