#pragma once
// The desktop window: GTK 3 with WebKitGTK.

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/bindings.h"

namespace zuvo {

class App;
namespace gtk {
class WindowWatcher;
}

// Takes the per-user single-instance lock and runs the window until it closes. When
// another copy holds the lock, hands it `args` and the working folder and returns success
// at once. Fails when no window can be opened (no display). `watcher`, when given, is told
// of each page call and handed the view.
Status runWindow(App& app, const Registry& registry, const std::vector<std::string>& args,
                 std::shared_ptr<gtk::WindowWatcher> watcher);

}  // namespace zuvo
