#pragma once
// The desktop window: GTK 3 with WebKitGTK.

#include <string>
#include <vector>

#include "base/error.h"
#include "core/bindings.h"

namespace zuvo {

class App;

// Takes the per-user single-instance lock and runs the window until it closes. When
// another copy holds the lock, hands it `args` and the working folder and returns success
// at once. Fails when no window can be opened (no display).
Status runWindow(App& app, const Registry& registry, const std::vector<std::string>& args);

}  // namespace zuvo
