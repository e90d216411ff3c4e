#pragma once
// The window document as the devshell serves it: the page author's bytes with the
// runtime's script tag added right after the opening <head> tag, and nothing else changed.

#include <string>
#include <string_view>

namespace zuvo::devshell {

// Where the runtime is served; same origin, so a 'self'-only script policy admits it.
inline constexpr std::string_view kRuntimePath = "/__zuvo/runtime.js";

std::string withRuntime(std::string_view html);

}  // namespace zuvo::devshell
