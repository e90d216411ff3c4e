#pragma once
// The window's test report, compiled only into the desktop tests' variant of the window
// program (never into the shipped launcher). On when ZUVO_TEST_REPORT names a file: it
// appends timestamped lines there ("<unix ms> <what>") so a test outside the process can
// see what the page did:
//   call <method> / done <method> ok|fail   each page call to the native side
//   probe <json>                            a round trip through the page runtime
//   text <json string>                      the page's visible text, when it changes
//   picked <json>                           with ZUVO_TEST_DIALOG=1 as well: after the
//                                           probe, the page's PickImage call and what
//                                           the file dialog gave it
//   notice <json>                           with ZUVO_TEST_NOTICE=<game id> as well: after
//                                           the probe, NotifyInstalled for the game every
//                                           half second until a click on the desktop's
//                                           notice brings the game ("show-game")
//   update <json> / restarting / restart <json>
//                                           with ZUVO_TEST_UPDATE=1 as well: after the
//                                           probe, the first `update` event with
//                                           UpdateInfo, then RestartToUpdate's answer

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "core/shell.h"
#include "shell/gtk/watcher.h"

namespace zuvo::gtk {

class TestReport final : public WindowWatcher {
 public:
  // Null unless the variable is set and its file opens.
  static std::shared_ptr<TestReport> fromEnvironment();
  ~TestReport();
  TestReport(const TestReport&) = delete;
  TestReport& operator=(const TestReport&) = delete;

  // Any thread.
  void note(std::string_view line) override;
  // Window's thread: after each finished load, probes the runtime once, then reports
  // the page's text as it changes.
  void watch(WebKitWebView* view, Shell& shell) override;

 private:
  explicit TestReport(UniqueFd file) : file_(std::move(file)) {}
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void probe();
  void finishProbe();
  void pickImage();
  void awaitUpdate();
  void awaitNotice();
  void runAndNote(const char* script, const char* label, void (*then)(TestReport&));
  static gboolean pollText(gpointer self);

  UniqueFd file_;
  WebKitWebView* view_ = nullptr;  // weak: null once the view is gone
  Shell* shell_ = nullptr;
  std::string lastText_;
  bool dialog_ = false;
  bool update_ = false;
  std::string notice_;  // the game id of ZUVO_TEST_NOTICE
  guint poll_ = 0;
};

}  // namespace zuvo::gtk
