#include "shell/webview_window.h"

#include "base/log.h"
#include "core/app.h"
#include "core/shell.h"
#include "platform/single_instance.h"
#include "shell/webview_runtime.h"

namespace zuvo {

namespace {
// The same lock name as the Linux window's: one running launcher per user.
constexpr const char* kInstanceId = "zuvo-launcher-6f1d2c";

// The shell while there is no window: events go nowhere and no dialog opens.
class NoWindowShell final : public Shell {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
  Result<std::string> openFile(const OpenFileOptions&) override { return std::string(); }
  void openBrowser(const std::string&) override {}
  void unminimise() override {}
  void show() override {}
  void setAlwaysOnTop(bool) override {}
  void quit() override {}
};
}  // namespace

Status runWebViewWindow(App& app, const Registry&, const std::vector<std::string>& args) {
  auto instance = platform::SingleInstance::claim(kInstanceId, args);
  if (!instance) return std::unexpected(wrap("single instance", instance.error()));
  if (!*instance) return {};  // the running copy has the arguments and comes forward

  auto version = webview::runtimeVersion();
  if (!version) {
    // The start-up record (URL scheme, pid file) is made all the same, so that what depends
    // on it behaves as with a window; the App keeps the shell until it goes.
    static NoWindowShell noWindow;
    app.startup(noWindow);
    logLine("webview2 runtime missing");
    webview::tellRuntimeMissing();
    return fail("no WebView2 runtime");
  }
  logLine("webview2 runtime " + *version);
  // The window itself is not built yet.
  return fail("the WebView2 window is not built yet");
}

}  // namespace zuvo
