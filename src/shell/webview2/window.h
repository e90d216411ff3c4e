#pragma once
// The Windows window: Microsoft Edge WebView2 in a Win32 window.

#include <string>
#include <vector>

#include "base/error.h"
#include "core/bindings.h"

namespace zuvo {

class App;

// Takes the per-user single-instance lock and runs the window until it closes. When another
// copy holds the lock, hands it `args` and the working folder and returns success at once.
// Fails, after telling the person in a message box, when the WebView2 runtime is missing.
Status runWebViewWindow(App& app, const Registry& registry, const std::vector<std::string>& args);

}  // namespace zuvo
