/*
 * Finds embedded front-end files by exact path with a linear scan, and names a media type from a
 * path's ending, falling back to application/octet-stream.
 */
#include "assets/assets.h"

namespace zuvo {

const Asset* findAsset(std::string_view path) {
  for (const Asset& asset : frontendAssets()) {
    // An empty path never matches.
    if (asset.path == path && !path.empty()) return &asset;
  }
  return nullptr;
}

std::string_view assetMimeType(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Type types[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".ico", "image/x-icon"},
  };
  for (const Type& type : types) {
    // Endings compare case-sensitively, so "INDEX.HTML" gets application/octet-stream.
    if (path.ends_with(type.extension)) return type.mime;
  }
  return "application/octet-stream";
}

}  // namespace zuvo
