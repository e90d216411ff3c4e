// The shipped launcher: nothing watches its window.

#include "app/window_watcher.h"

namespace zuvo {

std::shared_ptr<gtk::WindowWatcher> makeWindowWatcher() {
  return nullptr;
}

}  // namespace zuvo
