#pragma once
// The part of the page runtime both shells share (runtime_shared.js, compiled in at build
// time); each shell runs it before its own runtime script.

#include <string_view>

namespace zuvo::shared {

std::string_view runtimeScript();

}  // namespace zuvo::shared
