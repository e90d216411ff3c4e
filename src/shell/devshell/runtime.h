#pragma once
// The devshell's page-side runtime script (devshell/runtime.js, compiled in at build time).

#include <string_view>

namespace zuvo::devshell {

std::string_view runtimeScript();

}  // namespace zuvo::devshell
