// The web-view window's page addresses: which requests are the pages' own, and which embedded
// file each asks for.

#include <gtest/gtest.h>

#include "shell/webview2/address.h"

namespace zuvo::webview {
namespace {

TEST(WebViewAddress, MapsRequestsToEmbeddedFiles) {
  struct Case {
    const char* url;
    const char* path;  // "" when refused
    bool ours = true;  // the pages' origin
  } cases[] = {
      {"https://app.zuvo.invalid", "index.html"},
      {"https://app.zuvo.invalid/", "index.html"},
      {"https://app.zuvo.invalid/index.html", "index.html"},
      {"https://app.zuvo.invalid/js/app.js?v=2#top", "js/app.js"},
      {"https://app.zuvo.invalid//css/a.css", "css/a.css"},
      {"https://app.zuvo.invalid/fonts/Sarabun%20Bold.woff2", "fonts/Sarabun Bold.woff2"},
      {"https://app.zuvo.invalid/%E0%B8%81.png", "\xE0\xB8\x81.png"},
      // An encoded separator or NUL, and broken escapes, name no file.
      {"https://app.zuvo.invalid/js%2Fapp.js", ""},
      {"https://app.zuvo.invalid/a%00.js", ""},
      {"https://app.zuvo.invalid/a%2", ""},
      {"https://app.zuvo.invalid/a%zz.js", ""},
      // Other origins, including look-alikes, are never served.
      {"https://app.zuvo.invalid.example.com/index.html", "", false},
      {"https://app.zuvo.invalidx/index.html", "", false},
      {"http://app.zuvo.invalid/index.html", "", false},
      {"https://example.com/index.html", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assetPathOf(c.url), c.path) << c.url;
    EXPECT_EQ(isAppAddress(c.url), c.ours) << c.url;
  }
}

}  // namespace
}  // namespace zuvo::webview
