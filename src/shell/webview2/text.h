#pragma once
// UTF-8 and Windows' UTF-16, for the window's calls.

#include <string>
#include <string_view>

namespace zuvo::webview {

std::wstring wide(std::string_view text);
std::string narrow(const wchar_t* text);

}  // namespace zuvo::webview
