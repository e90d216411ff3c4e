#include "shell/webview2/window.h"

#include <shlwapi.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdio>
#include <thread>

#include "WebView2.h"
#include "base/log.h"
#include "core/app.h"
#include "core/shell.h"
#include "platform/single_instance.h"
#include "shell/gtk/runtime.h"
#include "shell/runtime_shared.h"
#include "shell/webview2/address.h"
#include "shell/webview2/bridge.h"
#include "shell/webview2/com.h"
#include "shell/webview2/pages.h"
#include "shell/webview2/placement.h"
#include "shell/webview2/recovery.h"
#include "shell/webview2/runtime.h"
#include "shell/webview2/shell.h"
#include "shell/webview2/text.h"
#include "shell/webview2/view_settings.h"

namespace zuvo {

using Microsoft::WRL::ComPtr;
using namespace webview;

namespace {

// The same lock name as the Linux window's: one running launcher per user.
constexpr const char* kInstanceId = "zuvo-launcher-6f1d2c";
constexpr const wchar_t* kClass = L"ZuvoWindow";
constexpr const wchar_t* kTitle = L"Zuvo";
constexpr int kWidth = 1180, kHeight = 760, kMinWidth = 900, kMinHeight = 600;
// A web view environment that fails to start is tried again a few times, a short wait apart.
constexpr UINT_PTR kRetryTimer = 1;
constexpr int kEnvironmentAttempts = 5;
constexpr UINT kRetryWaitMs = 700;
// The pages' background (--bg), behind them while they load and around the window's edges.
constexpr COLORREF kBackground = RGB(0xF3, 0xF8, 0xFB);

// The pages' runtime is the GTK window's: it speaks to window.webkit.messageHandlers.zuvo,
// which here is the web view's message channel.
constexpr const char* kChannelShim =
    "if(window.chrome&&window.chrome.webview&&!window.webkit){Object.defineProperty(window,"
    "'webkit',{value:Object.freeze({messageHandlers:Object.freeze({zuvo:Object.freeze({"
    "postMessage:(t)=>window.chrome.webview.postMessage(String(t))})})})});}\n";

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

// Everything the window procedure and the web view's handlers reach; lives for the whole of
// runWebViewWindow, on its thread.
struct Running {
  std::shared_ptr<WindowThread> thread = std::make_shared<WindowThread>();
  std::shared_ptr<Bridge> bridge;
  HWND window = nullptr;
  std::filesystem::path placementFile;
  std::filesystem::path userData;  // the web view's own data folder
  int environmentAttempts = 0;
  FailureRecovery recovery;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  Error failure;            // set when the web view could not be made, or kept failing
  std::string failureText;  // what the person is told then, in Thai
  HRESULT failureCode = S_OK;
};

std::string hexCode(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

// Ends the window: the web view can't be made or kept failing. The person is told after the
// window has gone (tellWindowFailed).
void giveUp(Running& running, std::string what, std::string text, HRESULT code) {
  if (!running.failure.message.empty()) return;
  running.failure.message = what + ": " + hexCode(code);
  running.failureText = std::move(text);
  running.failureCode = code;
  logLine(running.failure.message);
  DestroyWindow(running.window);
}

void createView(Running& running);
void recreateView(Running& running);

std::string text(LPWSTR owned) {
  std::string out = narrow(owned);
  CoTaskMemFree(owned);
  return out;
}

void fitView(Running& running) {
  if (!running.controller) return;
  RECT bounds;
  GetClientRect(running.window, &bounds);
  running.controller->put_Bounds(bounds);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* running = reinterpret_cast<Running*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case kRunPending:
      if (running) running->thread->runPending();
      return 0;
    case kStartDrag:
      beginDrag(window);
      return 0;
    case WM_TIMER:
      if (wParam == kRetryTimer && running) {
        KillTimer(window, kRetryTimer);
        createView(*running);
        return 0;
      }
      break;
    case WM_SIZE:
      if (running && running->controller) {
        // Minimised, the view is hidden: the pages then use no CPU or GPU while a game runs.
        running->controller->put_IsVisible(wParam != SIZE_MINIMIZED);
        if (wParam != SIZE_MINIMIZED) fitView(*running);
      }
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      // Select pop-ups and the input method's window follow the window.
      if (running && running->controller) running->controller->NotifyParentWindowPositionChanged();
      break;
    case WM_ACTIVATE:
      // Back through Alt+Tab or a click on the frame: typing goes to the pages again.
      if (running && running->controller && LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) {
        running->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      }
      break;
    case WM_GETMINMAXINFO: {
      UINT dpi = GetDpiForWindow(window);
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      RECT minimum{0, 0, MulDiv(kMinWidth, dpi, 96), MulDiv(kMinHeight, dpi, 96)};
      AdjustWindowRectExForDpi(&minimum, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
      limits->ptMinTrackSize = {minimum.right - minimum.left, minimum.bottom - minimum.top};
      return 0;
    }
    case WM_DPICHANGED: {
      auto* suggested = reinterpret_cast<RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY:
      if (running) {
        savePlacement(running->placementFile, window);
        running->thread->close();
        running->bridge->attach(nullptr);
        if (running->controller) running->controller->Close();
      }
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

Result<HWND> makeWindow(Running& running, const std::optional<Placement>& placement) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  // The title bar's and the taskbar's small icon from its own 16-pixel drawing.
  windowClass.hIconSm = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                 GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = CreateSolidBrush(kBackground);  // the class's for the process
  windowClass.lpszClassName = kClass;
  if (!RegisterClassExW(&windowClass)) return fail("register window class");
  // Where it was last time, or centred in the work area of the monitor under the pointer,
  // which a large window at 100 % or 150 % would otherwise overhang (under the taskbar).
  RECT bounds;
  if (placement) {
    bounds = placement->bounds;
  } else {
    UINT dpi = GetDpiForSystem();
    RECT size{0, 0, MulDiv(kWidth, dpi, 96), MulDiv(kHeight, dpi, 96)};
    AdjustWindowRectExForDpi(&size, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
    POINT pointer{};
    GetCursorPos(&pointer);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY), &monitor);
    bounds = fitToWorkArea({size.right - size.left, size.bottom - size.top}, monitor.rcWork);
  }
  HWND window = CreateWindowExW(0, kClass, kTitle, WS_OVERLAPPEDWINDOW, bounds.left, bounds.top,
                                bounds.right - bounds.left, bounds.bottom - bounds.top, nullptr,
                                nullptr, instance, &running);
  if (!window) return fail("create window");
  return window;
}

// Answers the pages' requests from the embedded files.
HRESULT serveAsset(Running& running, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(&request))) return S_OK;
  LPWSTR uri = nullptr;
  if (FAILED(request->get_Uri(&uri))) return S_OK;
  PageAnswer answer = answerPageRequest(text(uri));
  // SHCreateMemStream copies: the stream is the web view's to keep.
  ComPtr<IStream> stream;
  if (answer.asset)
    stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.asset->bytes.data()),
                                    static_cast<UINT>(answer.asset->bytes.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  running.environment->CreateWebResourceResponse(stream.Get(), answer.status, answer.reason.c_str(),
                                                 answer.headers.c_str(), &response);
  if (response) args->put_Response(response.Get());
  return S_OK;
}

// The context menu keeps cut, copy and paste (for the slip's reference, a text field).
void keepOnlyEditingInContextMenu(ICoreWebView2* view) {
  ComPtr<ICoreWebView2_11> view11;
  if (FAILED(view->QueryInterface(IID_ICoreWebView2_11,
                                  reinterpret_cast<void**>(view11.GetAddressOf())))) {
    return;
  }
  EventRegistrationToken token;
  view11->add_ContextMenuRequested(
      handler<ICoreWebView2ContextMenuRequestedEventHandler,
              IID_ICoreWebView2ContextMenuRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
            ComPtr<ICoreWebView2ContextMenuItemCollection> items;
            if (FAILED(args->get_MenuItems(&items))) return S_OK;
            UINT32 count = 0;
            items->get_Count(&count);
            for (UINT32 i = count; i-- > 0;) {
              ComPtr<ICoreWebView2ContextMenuItem> item;
              LPWSTR name = nullptr;
              if (FAILED(items->GetValueAtIndex(i, &item)) || FAILED(item->get_Name(&name))) {
                continue;
              }
              bool keep = keepsContextMenuItem(name);
              CoTaskMemFree(name);
              if (!keep) items->RemoveValueAtIndex(i);
            }
            return S_OK;
          })
          .Get(),
      &token);
}

void setUpView(Running& running) {
  ICoreWebView2* view = running.view.Get();
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(&settings))) applyViewSettings(settings.Get());
  // Light theme, whatever the system's: the pages are made for it.
  ComPtr<ICoreWebView2Controller2> controller2;
  if (SUCCEEDED(running.controller->QueryInterface(
          IID_ICoreWebView2Controller2, reinterpret_cast<void**>(controller2.GetAddressOf()))))
    controller2->put_DefaultBackgroundColor(
        {255, GetRValue(kBackground), GetGValue(kBackground), GetBValue(kBackground)});
  ComPtr<ICoreWebView2_13> view13;
  ComPtr<ICoreWebView2Profile> profile;
  if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_13,
                                     reinterpret_cast<void**>(view13.GetAddressOf()))) &&
      SUCCEEDED(view13->get_Profile(&profile)))
    profile->put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT);

  std::string runtime = std::string(shared::runtimeScript()) + "\n" + kChannelShim +
                        std::string(gtk::runtimeScript());
  view->AddScriptToExecuteOnDocumentCreated(wide(runtime).c_str(), nullptr);

  keepOnlyEditingInContextMenu(view);

  std::wstring filter = wide(std::string(kAppOrigin) + "/*");
  view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  EventRegistrationToken token;
  view->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler,
              IID_ICoreWebView2WebResourceRequestedEventHandler>(
          [&running](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return serveAsset(running, args);
          })
          .Get(),
      &token);

  // Only the pages' own origin is shown in the window; every other address goes to the
  // person's browser.
  view->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler,
              IID_ICoreWebView2NavigationStartingEventHandler>(
          [&running](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            if (FAILED(args->get_Uri(&uri))) return S_OK;
            std::string address = text(uri);
            if (isAppAddress(address)) {
              running.bridge->newPage();
            } else {
              args->put_Cancel(TRUE);
              openInBrowser(address);
            }
            return S_OK;
          })
          .Get(),
      &token);
  view->add_NewWindowRequested(
      handler<ICoreWebView2NewWindowRequestedEventHandler,
              IID_ICoreWebView2NewWindowRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);
            LPWSTR uri = nullptr;
            if (SUCCEEDED(args->get_Uri(&uri))) openInBrowser(text(uri));
            return S_OK;
          })
          .Get(),
      &token);
  view->add_WebMessageReceived(
      handler<ICoreWebView2WebMessageReceivedEventHandler,
              IID_ICoreWebView2WebMessageReceivedEventHandler>(
          [&running](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            // Only the pages' own origin may reach the native side.
            LPWSTR source = nullptr;
            if (FAILED(args->get_Source(&source)) || !isAppAddress(text(source))) return S_OK;
            LPWSTR message = nullptr;
            if (FAILED(args->TryGetWebMessageAsString(&message))) return S_OK;
            running.bridge->handle(text(message));
            return S_OK;
          })
          .Get(),
      &token);

  // A process of the view that fails: recovered on the window's thread, after this handler.
  view->add_ProcessFailed(
      handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
          [&running](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind;
            if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            logLine("web view process failed, kind " + std::to_string(static_cast<int>(kind)));
            switch (running.recovery.onFailure(kind, FailureRecovery::Clock::now())) {
              case Recovery::none:
                break;
              case Recovery::reload:
                running.thread->post([&running] {
                  if (running.view) running.view->Reload();
                });
                break;
              case Recovery::recreate:
                running.thread->post([&running] { recreateView(running); });
                break;
              case Recovery::giveUp:
                running.thread->post([&running] {
                  giveUp(running, "web view keeps failing", "หน้าต่าง Zuvo หยุดทำงานซ้ำหลายครั้ง",
                         E_FAIL);
                });
                break;
            }
            return S_OK;
          })
          .Get(),
      &token);

  running.bridge->attach(
      [view](const std::wstring& script) { view->ExecuteScript(script.c_str(), nullptr); });
  fitView(running);
  view->Navigate(wide(kStartPage).c_str());
}

void environmentFailed(Running& running, HRESULT code) {
  if (running.environmentAttempts < kEnvironmentAttempts && environmentRetryHelps(code)) {
    logLine("web view environment: " + hexCode(code) + "; trying again");
    SetTimer(running.window, kRetryTimer, kRetryWaitMs, nullptr);
    return;
  }
  giveUp(running, "create web view environment", "เปิดหน้าต่าง Zuvo ไม่ได้", code);
}

// Creates the web view in the window; failures end the window (giveUp).
void createView(Running& running) {
  running.environmentAttempts++;
  HRESULT started = CreateCoreWebView2EnvironmentWithOptions(
      nullptr, running.userData.wstring().c_str(), nullptr,
      handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
              IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [&running](HRESULT made, ICoreWebView2Environment* environment) {
            if (FAILED(made) || !environment) {
              environmentFailed(running, FAILED(made) ? made : E_FAIL);
              return S_OK;
            }
            running.environment = environment;
            HRESULT asked = environment->CreateCoreWebView2Controller(
                running.window,
                handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                    [&running](HRESULT made, ICoreWebView2Controller* controller) {
                      HRESULT viewMade = E_FAIL;
                      if (SUCCEEDED(made) && controller)
                        viewMade = controller->get_CoreWebView2(&running.view);
                      if (FAILED(made) || FAILED(viewMade)) {
                        giveUp(running, "create web view", "เปิดหน้าต่าง Zuvo ไม่ได้",
                               FAILED(made) ? made : viewMade);
                        return S_OK;
                      }
                      running.controller = controller;
                      setUpView(running);
                      return S_OK;
                    })
                    .Get());
            if (FAILED(asked)) giveUp(running, "create web view", "เปิดหน้าต่าง Zuvo ไม่ได้", asked);
            return S_OK;
          })
          .Get());
  if (FAILED(started)) environmentFailed(running, started);
}

// After the browser process ended: the controller and the view went with it.
void recreateView(Running& running) {
  running.bridge->attach(nullptr);
  if (running.controller) running.controller->Close();
  running.view.Reset();
  running.controller.Reset();
  running.environment.Reset();
  running.environmentAttempts = 0;
  createView(running);
}

// COM for the window's thread (the web view and the file dialog need a single-threaded
// apartment), undone when the window is done.
class ComApartment {
 public:
  ComApartment() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (ok_) CoUninitialize();
  }
  explicit operator bool() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace

Status runWebViewWindow(App& app, const Registry& registry, const std::vector<std::string>& args) {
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

  ComApartment com;
  if (!com) return fail("initialise COM");
  Running running;
  running.bridge = std::make_shared<Bridge>(
      registry,
      [&app](std::function<void()> work) {
        return app.calls().start([work = std::move(work)](std::stop_token) { work(); });
      },
      running.thread);
  // Never deleted: the App keeps it as its shell handle until the App goes, after its
  // threads are joined. After the window closes its operations do nothing.
  auto* shell = new WebViewShell(running.bridge, running.thread);

  running.placementFile = app.dir / "window.json";
  std::optional<Placement> placement = readPlacement(running.placementFile);
  TRY_ASSIGN(running.window, makeWindow(running, placement));
  running.thread->open(running.window);
  running.userData = app.localDir / "webview";
  createView(running);
  (*instance)->listen(
      [&app](const std::vector<std::string>& secondArgs, const std::string& workingDir) {
        app.onSecondInstance(secondArgs, workingDir);
      });
  ShowWindow(running.window, placement && placement->maximised ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  UpdateWindow(running.window);

  // The start hook runs beside the loading pages, never on the window's thread.
  std::thread starting([&app, shell] { app.startup(*shell); });
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  starting.join();
  running.view.Reset();
  running.controller.Reset();
  running.environment.Reset();
  if (!running.failure.message.empty()) {
    tellWindowFailed(running.failureText.c_str(), running.failureCode);
    return fail(running.failure);
  }
  return {};
}

}  // namespace zuvo
