// The desktop tests' variant of the window program: the test report watches the window.

#include "app/window_watcher.h"
#include "shell/gtk/test_report.h"

namespace zuvo {

std::shared_ptr<gtk::WindowWatcher> makeWindowWatcher() {
  return gtk::TestReport::fromEnvironment();
}

}  // namespace zuvo
