#pragma once
// The pages' origin: the embedded front end served from memory on the internal scheme
// "zuvo://app/", registered as secure and CORS-enabled so ES modules and the page's
// content-security policy work as they would over HTTPS.

#include <webkit2/webkit2.h>

#include <string_view>

namespace zuvo::gtk {

inline constexpr const char* kStartPage = "zuvo://app/index.html";

// True for addresses of the pages' own origin.
bool isAppAddress(std::string_view uri);

void registerAppScheme(WebKitWebContext* context);

}  // namespace zuvo::gtk
