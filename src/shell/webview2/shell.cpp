/*
 * Implements the launcher's Shell for the web-view window by handing each window operation to the
 * window's thread through WindowThread::post. Operations that need an answer, like the file
 * dialog, wait on a promise that the posted work fulfils; if the window has closed, post fails or
 * the dropped work breaks the promise, and the caller gets an empty path. The taskbar progress
 * object is made once, at first use, on that thread and kept in taskbar_.
 */
#include "shell/webview2/shell.h"

#include <shellapi.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <algorithm>
#include <future>
#include <vector>

#include "base/log.h"
#include "shell/webview2/text.h"

namespace zuvo::webview {

using Microsoft::WRL::ComPtr;

namespace {

// The open-file dialog, on the window's thread (COM is initialised there).
Result<std::string> runOpenDialog(const DialogMaker& makeDialog, HWND owner,
                                  const OpenFileOptions& options) {
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(makeDialog(dialog.GetAddressOf())) || !dialog) return fail("open file dialog");
  // All strings are built first, with their capacity reserved, so no reallocation moves them
  // before specs takes their c_str pointers.
  std::vector<std::wstring> texts;
  texts.reserve(options.filters.size() * 2);
  std::vector<COMDLG_FILTERSPEC> specs;
  for (const auto& filter : options.filters) {
    texts.push_back(wide(filter.name));
    texts.push_back(wide(filter.pattern));
  }
  for (size_t i = 0; i < options.filters.size(); i++)
    specs.push_back({texts[2 * i].c_str(), texts[2 * i + 1].c_str()});
  if (!specs.empty()) dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  dialog->SetTitle(wide(options.title).c_str());
  DWORD flags = 0;
  dialog->GetOptions(&flags);
  // Keeps the dialog's own options and adds that the choice must be an existing file-system file.
  dialog->SetOptions(flags | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
  HRESULT shown = dialog->Show(owner);
  // Cancel is not an error: it returns an empty path, the same answer a closed window gives.
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
  if (FAILED(shown)) return fail("open file dialog");
  ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.GetAddressOf()))) return fail("open file dialog");
  PWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return fail("open file dialog");
  std::string chosen = narrow(path);
  CoTaskMemFree(path);
  return chosen;
}

}  // namespace

HRESULT makeSystemOpenDialog(IFileOpenDialog** dialog) {
  return CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                          reinterpret_cast<void**>(dialog));
}

void openInBrowser(const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    logLine("browser: refused a non-web address");
    return;
  }
  // ShellExecuteW returns a value above 32 on success; anything up to 32 is an error code.
  auto opened = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (opened <= 32) logLine("browser: could not open the address");
}

void WebViewShell::emit(std::string_view name, const nlohmann::json& value) {
  bridge_->emit(name, value);
}

Result<std::string> WebViewShell::openFile(const OpenFileOptions& options) {
  // The promise is held by shared_ptr because std::function needs a copyable lambda, and a promise
  // can only be moved.
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto chosen = answer->get_future();
  bool posted = thread_->post([this, answer, options] {
    answer->set_value(runOpenDialog(makeDialog_, thread_->window(), options));
  });
  if (!posted) return std::string();
  try {
    // Blocks until the window's thread runs the dialog; close() destroying the unrun work breaks
    // the promise, which get() reports as future_error.
    return chosen.get();
  } catch (const std::future_error&) {
    return std::string();  // the window closed before the dialog could open
  }
}

bool WebViewShell::openFolder(const std::filesystem::path& folder) {
  auto opened = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (opened > 32) return true;
  logLine("open folder: could not open it");
  return false;
}

void WebViewShell::openBrowser(const std::string& url) {
  openInBrowser(url);
}

void WebViewShell::unminimise() {
  thread_->post([this] {
    if (HWND window = thread_->window(); window && IsIconic(window)) ShowWindow(window, SW_RESTORE);
  });
}

void WebViewShell::show() {
  thread_->post([this] {
    if (HWND window = thread_->window()) {
      ShowWindow(window, SW_SHOW);
      SetForegroundWindow(window);
    }
  });
}

void WebViewShell::setAlwaysOnTop(bool onTop) {
  thread_->post([this, onTop] {
    if (HWND window = thread_->window())
      SetWindowPos(window, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  });
}

// Unlike the other operations, this one is answered on the caller's thread, reading the window
// under WindowThread's lock.
bool WebViewShell::inFront() {
  HWND window = thread_->window();
  return window && GetForegroundWindow() == window && !IsIconic(window);
}

void WebViewShell::notify(const Notice&) {
  thread_->post([this] {
    HWND window = thread_->window();
    if (!window) return;
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = window;
    // The button flashes until the window comes to the front, then stops by itself.
    flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
  });
}

void WebViewShell::showProgress(std::optional<double> fraction) {
  thread_->post([this, fraction] {
    HWND window = thread_->window();
    if (!window) return;
    // taskbarTried_ keeps a failed creation from being tried again on every update.
    if (!taskbarTried_) {
      taskbarTried_ = true;
      // The window's thread is COM's (the web view's apartment); a shell without a taskbar
      // (Wine without one, a server core) answers no and progress is simply not shown.
      ComPtr<ITaskbarList3> made;
      if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_PPV_ARGS(&made))) &&
          SUCCEEDED(made->HrInit())) {
        taskbar_ = made;
      } else {
        logLine("taskbar: no progress on the button");
      }
    }
    if (!taskbar_) return;
    // An empty fraction clears the progress from the button.
    if (!fraction) {
      taskbar_->SetProgressState(window, TBPF_NOPROGRESS);
      return;
    }
    // The fraction is clamped and scaled to thousandths: 0.4567 becomes 456 of 1000, and 1.5
    // becomes 1000.
    constexpr ULONGLONG kSteps = 1000;
    double clamped = std::clamp(*fraction, 0.0, 1.0);
    taskbar_->SetProgressValue(window, static_cast<ULONGLONG>(clamped * kSteps), kSteps);
  });
}

// WM_CLOSE ends the window as a click on its close box would, so its WM_DESTROY work still runs.
void WebViewShell::quit() {
  thread_->post([this] {
    if (HWND window = thread_->window()) PostMessageW(window, WM_CLOSE, 0, 0);
  });
}

}  // namespace zuvo::webview
