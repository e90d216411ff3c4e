#pragma once
// The Shell the launcher holds while the GTK window runs: events through the bridge,
// native file dialogs, the system browser and the window operations.
//
// Every operation may be called from any thread; those that touch the window are queued
// to the window's thread. After the window has closed they do nothing.

#include <gtk/gtk.h>

#include <atomic>
#include <memory>

#include "core/shell.h"
#include "shell/gtk/bridge.h"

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

 private:
  std::shared_ptr<Bridge> bridge_;
  GtkWindow* window_ = nullptr;  // window's thread only
  // Set at detach, read by callers waiting for a dialog: once the window is gone no dialog
  // answers (its main loop has ended), so they stop waiting.
  std::atomic<bool> closed_{false};
};

}  // namespace zuvo::gtk
