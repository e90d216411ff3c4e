#pragma once
// The window's page-side runtime script (gtk/runtime.js, compiled in at build time).

#include <string_view>

namespace zuvo::gtk {

std::string_view runtimeScript();

}  // namespace zuvo::gtk
