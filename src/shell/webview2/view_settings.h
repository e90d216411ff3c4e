#pragma once
// What the web view lets the person do beyond the pages: nothing a browser would (reload,
// print, save, back and forward, zoom, swipe, developer tools, autofill), and of its context
// menu only cut, copy and paste.

#include "WebView2.h"

namespace zuvo::webview {

// Applies the settings the view's version knows (older runtimes lack the later interfaces).
void applyViewSettings(ICoreWebView2Settings* settings);

// Whether a context-menu item of this name stays (the view's own names: "cut", "copy",
// "paste").
bool keepsContextMenuItem(const wchar_t* name);

}  // namespace zuvo::webview
