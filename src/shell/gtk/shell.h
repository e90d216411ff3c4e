#pragma once
// The Shell the launcher holds while the GTK window runs: events through the bridge,
// native file dialogs, the system browser and the window operations.
//
// Every operation may be called from any thread; those that touch the window are queued
// to the window's thread. After the window has closed they do nothing.

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/shell.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/glib.h"

namespace zuvo::gtk {

class GtkShell final : public Shell {
 public:
  explicit GtkShell(std::shared_ptr<Bridge> bridge);

  // Window's thread only.
  void attach(GtkWindow* window);
  void detach();

  void emit(std::string_view name, const nlohmann::json& value) override;
  Result<std::string> openFile(const OpenFileOptions& options) override;
  void openBrowser(const std::string& url) override;
  bool openFolder(const std::filesystem::path& folder) override;
  void unminimise() override;
  void show() override;
  void setAlwaysOnTop(bool onTop) override;
  void quit() override;
  bool inFront() override;
  // Through GLib's GNotification (the desktop's notification service on the session bus).
  void notify(const Notice& notice) override;

 private:
  // Window's thread: the registered GApplication that sends notices and hears their
  // clicks; null when the session bus can't be had (then notices are only logged).
  GApplication* application();
  static void onShowGame(GSimpleAction* action, GVariant* parameter, gpointer self);
  static void onActive(GObject* window, GParamSpec* spec, gpointer self);
  static gboolean onWindowState(GtkWidget* window, GdkEventWindowState* event, gpointer self);

  std::shared_ptr<Bridge> bridge_;
  GtkWindow* window_ = nullptr;  // window's thread only
  // Set at detach, read by callers waiting for a dialog: once the window is gone no dialog
  // answers (its main loop has ended), so they stop waiting.
  std::atomic<bool> closed_{false};
  // The window has the focus and is not minimised; kept by its signals.
  std::atomic<bool> active_{true};
  std::atomic<bool> iconified_{false};
  Owned<GApplication> application_;  // window's thread only
  bool applicationTried_ = false;
  std::map<std::string, std::function<void()>> clicks_;  // by notice tag; window's thread
};

}  // namespace zuvo::gtk
