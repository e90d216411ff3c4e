#pragma once
// The embedded front end: every file of frontend/ (plus vendor/ and fonts/ from npm),
// compiled into the program.

#include <span>
#include <string_view>

namespace zuvo {

struct Asset {
  std::string_view path;  // relative, "/" between parts: "index.html", "js/app.js"
  std::string_view bytes;
};

std::span<const Asset> frontendAssets();
// The asset at that path, or null.
const Asset* findAsset(std::string_view path);
// Media type by extension ("text/html; charset=utf-8", "text/javascript", ...).
std::string_view assetMimeType(std::string_view path);

}  // namespace zuvo
