#pragma once
// The launcher's Shell in the web-view window. Every operation may be called from any
// thread: window operations and the file dialog run on the window's thread; after the window
// has closed they do nothing (a dialog answers as if cancelled).

#include <shobjidl.h>
#include <windows.h>
#include <wrl/client.h>

#include <functional>
#include <memory>
#include <optional>

#include "core/shell.h"
#include "shell/webview2/bridge.h"
#include "shell/webview2/thread.h"

struct IFileOpenDialog;

namespace zuvo::webview {

// Makes an open-file dialog on the window's thread: Windows' own, or a test's stand-in.
using DialogMaker = std::function<HRESULT(IFileOpenDialog** dialog)>;
HRESULT makeSystemOpenDialog(IFileOpenDialog** dialog);

class WebViewShell final : public Shell {
 public:
  WebViewShell(std::shared_ptr<Bridge> bridge, std::shared_ptr<WindowThread> thread,
               DialogMaker makeDialog = makeSystemOpenDialog)
      : bridge_(std::move(bridge)),
        thread_(std::move(thread)),
        makeDialog_(std::move(makeDialog)) {}

  void emit(std::string_view name, const nlohmann::json& value) override;
  Result<std::string> openFile(const OpenFileOptions& options) override;
  void openBrowser(const std::string& url) override;
  bool openFolder(const std::filesystem::path& folder) override;
  void unminimise() override;
  void show() override;
  void setAlwaysOnTop(bool onTop) override;
  void quit() override;
  bool inFront() override;
  // Flashes the taskbar button until the window comes to the front; the person's click on it
  // brings the window as it was.
  void notify(const Notice& notice) override;
  // ITaskbarList3 on the window's taskbar button.
  void showProgress(std::optional<double> fraction) override;

 private:
  std::shared_ptr<Bridge> bridge_;
  std::shared_ptr<WindowThread> thread_;
  DialogMaker makeDialog_;
  Microsoft::WRL::ComPtr<ITaskbarList3> taskbar_;  // window's thread only; made at first use
  bool taskbarTried_ = false;
};

// Opens an http(s) address in the person's default browser; other addresses are refused.
void openInBrowser(const std::string& url);

}  // namespace zuvo::webview
