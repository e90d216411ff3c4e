#pragma once
// The window's answer to a request of the pages' origin: an embedded file, or 404. Kept
// apart from the web view's types so that it is the same answer whatever asks.

#include <string>
#include <string_view>

#include "assets/assets.h"

namespace zuvo::webview {

struct PageAnswer {
  int status = 404;
  std::wstring reason = L"Not Found";
  std::wstring headers;          // "Content-Type: ..." for a file, else empty
  const Asset* asset = nullptr;  // the file's bytes; null with 404
};

PageAnswer answerPageRequest(std::string_view url);

}  // namespace zuvo::webview
