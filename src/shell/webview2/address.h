#pragma once
// The pages' own origin in the web view: a secure host that never reaches the network (the
// reserved ".invalid" name), whose requests the window answers from the embedded files.

#include <string>
#include <string_view>

namespace zuvo::webview {

inline constexpr std::string_view kAppOrigin = "https://app.zuvo.invalid";
inline constexpr std::string_view kStartPage = "https://app.zuvo.invalid/index.html";

bool isAppAddress(std::string_view url);
// "https://app.zuvo.invalid/js/app.js?x#y" -> "js/app.js"; the origin alone -> "index.html".
// Empty when the address is not of the pages' origin or does not decode (an encoded "/" or
// NUL, a bad escape).
std::string assetPathOf(std::string_view url);

}  // namespace zuvo::webview
