/*
 * Builds the complete HTML page the browser shows after the store sends the person back. The Mitr
 * font files are embedded as base64 data URLs, so the page loads nothing else.
 */
#include "core/store_client/browser_page.h"

#include "assets/assets.h"
#include "base/base64.h"

namespace zuvo {
namespace {

// The font travels inside the page: the page has no server to fetch it from.
std::string fontFace(std::string_view file, int weight) {
  const Asset* font = findAsset(file);
  // A missing asset gives an empty rule, and that weight falls back to the system fonts in the
  // font stack.
  if (!font) return {};
  return "@font-face{font-family:Mitr;font-weight:" + std::to_string(weight) +
         ";src:url(data:font/woff2;base64," + base64Encode(font->bytes) + ") format('woff2')}";
}

}  // namespace

std::string browserPage(std::string_view title, std::string_view text) {
  // Built once, on the first call, so each font is base64-encoded only once for the life of the
  // process.
  static const std::string style =
      fontFace("fonts/mitr-thai-400-normal.woff2", 400) +
      fontFace("fonts/mitr-latin-400-normal.woff2", 400) +
      fontFace("fonts/mitr-thai-600-normal.woff2", 600) +
      "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#f3f8fb;"
      "color:#17283a;font:400 16px/1.6 Mitr,system-ui,sans-serif}"
      "main{max-width:26rem;margin:1.5rem;padding:2.5rem 2rem;text-align:center;background:#fff;"
      "border:1px solid #dbe7ef;border-radius:22px;box-shadow:0 4px 14px rgba(23,40,58,.08)}"
      "h1{margin:0 0 .5rem;font-size:1.5rem;font-weight:600;color:#0d6c9a}"
      "p{margin:0;color:#6b7f92}";
  std::string page =
      "<!doctype html><html lang=\"th\"><head><meta charset=\"utf-8\"><title>Zuvo</title>"
      "<meta name=\"viewport\" content=\"width=device-width\"><style>";
  page += style;
  page += "</style></head><body><main><h1>";
  // Title and text go into the markup verbatim, so any markup in them is rendered as HTML.
  page += title;
  page += "</h1><p>";
  page += text;
  page += "</p></main></body></html>";
  return page;
}

}  // namespace zuvo
