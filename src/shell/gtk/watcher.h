#pragma once
// Something outside the window that watches it: told of each page call and handed the
// view once it exists. The shipped launcher has none; the desktop tests' variant of the
// window program has its test report (gtk/test_report.h).

#include <webkit2/webkit2.h>

#include <string_view>

namespace zuvo {
class Shell;
}

namespace zuvo::gtk {

class WindowWatcher {
 public:
  virtual ~WindowWatcher() = default;
  // Any thread: a page call arrived ("call Info") or was answered ("done Info ok").
  virtual void note(std::string_view line) = 0;
  // Window's thread, once, before the first page loads.
  virtual void watch(WebKitWebView* view, Shell& shell) = 0;
};

}  // namespace zuvo::gtk
