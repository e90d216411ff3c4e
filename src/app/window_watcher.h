#pragma once
// The window's watcher for this program. Each program links one definition: the shipped
// launcher no_window_watcher.cpp (none), the desktop tests' variant test_window_watcher.cpp
// (the window's test report).

#include <memory>

#include "shell/gtk/watcher.h"

namespace zuvo {

std::shared_ptr<gtk::WindowWatcher> makeWindowWatcher();

}  // namespace zuvo
