// The web-view window's own code, without the web view (Wine has no WebView2 runtime): the
// bridge's answers to the page runtime's messages and its events, the answers to the pages'
// requests, and what the open-file dialog is given. A message-only window on the test's
// thread stands for the window; the scripts the bridge would run in the page are collected.

#include <windows.h>
// windows.h first
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "shell/webview2/bridge.h"
#include "shell/webview2/pages.h"
#include "shell/webview2/placement.h"
#include "shell/webview2/recovery.h"
#include "shell/webview2/shell.h"
#include "shell/webview2/thread.h"
#include "shell/webview2/view_settings.h"

namespace zuvo::webview {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Handles only kRunPending: it runs the work queued on the WindowThread whose pointer SetUp stores
// in the window's user data, and hands every other message to the default procedure. The null
// check covers a message that arrives before that pointer is stored.
LRESULT CALLBACK standInWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunPending) {
    auto* thread = reinterpret_cast<WindowThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (thread) thread->runPending();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The window's thread: a message-only window on the test's own thread, whose queue runs the
// work posted to it.
class WindowThreadTest : public ::testing::Test {
 protected:
  // The steps run in this order: register the class, create a message-only window (parent
  // HWND_MESSAGE), store the thread in the window, then open the thread on it. If the ASSERT below
  // fails, the test body is skipped, and window_ stays null for TearDown.
  void SetUp() override {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = standInWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"ZuvoTestWindow";
    RegisterClassExW(&windowClass);  // already there from an earlier test: fine
    window_ = CreateWindowExW(0, L"ZuvoTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    // The pointer must be in place before open hands the window to the thread, because any
    // kRunPending the procedure receives reads this slot. thread_ is a fixture member, so it
    // outlives the window.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(thread_.get()));
    thread_->open(window_);
  }
  // The thread is closed while its window still exists, and only then is the window destroyed. The
  // null check covers a window that was never created.
  void TearDown() override {
    thread_->close();
    if (window_) DestroyWindow(window_);
  }
  // Runs the window's queue until `done` or the time is up; then true when done.
  template <typename Done>
  bool pumpUntil(Done done, std::chrono::milliseconds longest = 5s) {
    auto deadline = std::chrono::steady_clock::now() + longest;
    for (;;) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

  // Shared because the Bridge and the WebViewShell under test are handed this same thread.
  std::shared_ptr<WindowThread> thread_ = std::make_shared<WindowThread>();
  HWND window_ = nullptr;
};

// The page: the scripts run in it, and on which thread.
struct StandInPage {
  std::vector<std::string> scripts;
  // A set with a single thread id proves that every script ran on that one thread.
  std::set<DWORD> threads;
  ScriptRunner runner() {
    return [this](const std::wstring& script) {
      scripts.push_back(std::string(script.begin(), script.end()));  // ASCII by contract
      threads.insert(GetCurrentThreadId());
    };
  }
};

// value is JSON text already. For example, resolved(2, false, "\"no such game\"") gives
// window.__zuvoNative&&window.__zuvoNative.resolve(2,false,"no such game").
std::string resolved(int id, bool ok, const std::string& value) {
  return "window.__zuvoNative&&window.__zuvoNative.resolve(" + std::to_string(id) +
         (ok ? ",true," : ",false,") + value + ")";
}

class BridgeTest : public WindowThreadTest {
 protected:
  // The registry holds three methods: Echo returns its args, Refuse fails, and Wait blocks until
  // release_ is set. The Bridge's second argument stands for the App's work queue: each piece of
  // work gets its own jthread, and a false return (refuse_) tells the bridge the App takes no more
  // calls.
  void SetUp() override {
    WindowThreadTest::SetUp();
    registry_["Echo"] = [](const json& args) -> Result<json> { return args; };
    registry_["Refuse"] = [](const json&) -> Result<json> { return fail("no such game"); };
    // Keeps a call open on a worker, so a test can move to a new page before the call answers.
    registry_["Wait"] = [this](const json&) -> Result<json> {
      std::unique_lock lock(mu_);
      released_.wait(lock, [this] { return release_; });
      return json("late");
    };
    bridge_ = std::make_shared<Bridge>(
        registry_,
        [this](std::function<void()> work) {
          if (refuse_) return false;
          workers_.emplace_back(std::move(work));
          return true;
        },
        thread_);
    bridge_->attach(page_.runner());
  }
  // Wait must be released before workers_ is cleared. Clearing joins the jthreads, and a Wait
  // still blocked on released_ would hang that join.
  void TearDown() override {
    {
      std::lock_guard lock(mu_);
      release_ = true;
    }
    released_.notify_all();
    workers_.clear();  // joined
    WindowThreadTest::TearDown();
  }
  // First waits for count scripts, then pumps 100ms more, so an unexpected extra answer would be
  // caught by the comparison. It returns a multiset because workers finish in any order.
  std::multiset<std::string> answersAfter(size_t count) {
    pumpUntil([&] { return page_.scripts.size() >= count; });
    pumpUntil([] { return false; }, 100ms);  // and nothing more arrives
    return {page_.scripts.begin(), page_.scripts.end()};
  }

  Registry registry_;
  std::shared_ptr<Bridge> bridge_;
  StandInPage page_;
  bool refuse_ = false;
  std::vector<std::jthread> workers_;
  std::mutex mu_;
  std::condition_variable released_;
  bool release_ = false;
};

// Five messages carry a usable id and must each be answered. The other five must produce nothing.
// Id 4 names its method with a number and is answered "bad call"; id 5 is a clipboard message with
// no text.
TEST_F(BridgeTest, AnswersEveryCallOnTheWindowThreadAndIgnoresWhatIsNotACall) {
  const char* messages[] = {
      R"({"kind":"call","id":1,"method":"Echo","args":["ก",2]})",
      R"({"kind":"call","id":2,"method":"Refuse","args":[]})",
      R"({"kind":"call","id":3,"method":"Nope","args":[]})",
      R"({"kind":"call","id":4,"method":7})",
      R"({"kind":"clipboard","id":5})",
      // Nothing to answer: not JSON, not an object, no whole-number id, an unknown kind.
      "not json",
      "[1]",
      R"({"kind":"call","id":"6","method":"Echo","args":[]})",
      R"({"kind":"call","id":1.5,"method":"Echo","args":[]})",
      R"({"kind":"other","id":7})",
  };
  // Every message is handled on the test's thread, which is the window's thread. The answers
  // appear only when answersAfter pumps the queue.
  for (const char* message : messages) bridge_->handle(message);
  std::multiset<std::string> expected = {
      resolved(1, true, R"(["\u0e01",2])"),  // ASCII only in the script
      resolved(2, false, R"("no such game")"), resolved(3, false, R"("unknown method Nope")"),
      resolved(4, false, R"("bad call")"),     resolved(5, false, R"("bad clipboard text")"),
  };
  EXPECT_EQ(answersAfter(expected.size()), expected);
  // Answers computed on worker jthreads are still run in the page only on the window's thread.
  EXPECT_EQ(page_.threads, std::set<DWORD>{GetCurrentThreadId()});
}

// The view's settings as a runtime of a given version has them: every property kept by
// name; the interfaces after `newest` are missing, as in an older runtime.
class StandInSettings final : public ICoreWebView2Settings6 {
 public:
  // newest is the index of the last settings interface answered, counting IUnknown as 0. Every
  // answer is the same object cast to ICoreWebView2Settings6. Reference counts are constants and
  // nothing is deleted, because each instance lives on the test's stack.
  explicit StandInSettings(int newest) : newest_(newest) {}
  std::map<std::string, BOOL> values;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    const IID* known[] = {&IID_IUnknown,
                          &IID_ICoreWebView2Settings,
                          &IID_ICoreWebView2Settings2,
                          &IID_ICoreWebView2Settings3,
                          &IID_ICoreWebView2Settings4,
                          &IID_ICoreWebView2Settings5,
                          &IID_ICoreWebView2Settings6};
    // For example, newest 2 answers IUnknown, ICoreWebView2Settings and ICoreWebView2Settings2
    // only; every later IID gets E_NOINTERFACE.
    for (int i = 0; i <= newest_ && i < 7; i++) {
      if (IsEqualIID(id, *known[i])) {
        *out = static_cast<ICoreWebView2Settings6*>(this);
        return S_OK;
      }
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

// A getter reports TRUE for any setting never put, and a putter records the value by name. So
// values holds exactly what applyViewSettings wrote, including any TRUE it might write.
#define ZUVO_SETTING(name)                                     \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override { \
    *value = values.contains(#name) ? values[#name] : TRUE;    \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {  \
    values[#name] = value;                                     \
    return S_OK;                                               \
  }
  ZUVO_SETTING(IsScriptEnabled)
  ZUVO_SETTING(IsWebMessageEnabled)
  ZUVO_SETTING(AreDefaultScriptDialogsEnabled)
  ZUVO_SETTING(IsStatusBarEnabled)
  ZUVO_SETTING(AreDevToolsEnabled)
  ZUVO_SETTING(AreDefaultContextMenusEnabled)
  ZUVO_SETTING(AreHostObjectsAllowed)
  ZUVO_SETTING(IsZoomControlEnabled)
  ZUVO_SETTING(IsBuiltInErrorPageEnabled)
  ZUVO_SETTING(AreBrowserAcceleratorKeysEnabled)
  ZUVO_SETTING(IsPasswordAutosaveEnabled)
  ZUVO_SETTING(IsGeneralAutofillEnabled)
  ZUVO_SETTING(IsPinchZoomEnabled)
  ZUVO_SETTING(IsSwipeNavigationEnabled)
#undef ZUVO_SETTING
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
    *value = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override {
    return E_NOTIMPL;
  }

 private:
  int newest_;
};

// All four failures before the giveUp share one time point, so the spacing in the test is exact:
// the GPU exit, then three counted failures at start, then a fourth 30 seconds later.
TEST(FailureRecoveryTest, PagesReloadTheViewIsMadeAnewAndRepeatedFailuresStop) {
  using Clock = FailureRecovery::Clock;
  Clock::time_point start{};
  FailureRecovery recovery;
  EXPECT_EQ(recovery.onFailure(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, start),
            Recovery::none);
  EXPECT_EQ(recovery.onFailure(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, start),
            Recovery::reload);
  EXPECT_EQ(recovery.onFailure(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, start),
            Recovery::reload);
  EXPECT_EQ(recovery.onFailure(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, start),
            Recovery::recreate);
  // A fourth within the minute: the window stops trying (the GPU's restart didn't count).
  EXPECT_EQ(recovery.onFailure(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                               start + std::chrono::seconds(30)),
            Recovery::giveUp);

  // Now and then, over hours, is recovered every time.
  FailureRecovery sparse;
  // The failures come two minutes apart, up to 18 minutes for i = 9, so no two of them ever fall
  // within the same minute.
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(sparse.onFailure(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
                               start + std::chrono::minutes(2 * i)),
              Recovery::recreate);
  }
}

// ERROR_BUSY and ERROR_INVALID_STATE count as passing conditions. A missing file or a denied
// access is answered as not worth another try.
TEST(FailureRecoveryTest, OnlyAPassingFailureMakesTheEnvironmentWorthAnotherTry) {
  EXPECT_TRUE(environmentRetryHelps(HRESULT_FROM_WIN32(ERROR_BUSY)));           // 0x800700AA
  EXPECT_TRUE(environmentRetryHelps(HRESULT_FROM_WIN32(ERROR_INVALID_STATE)));  // 0x8007139F
  EXPECT_FALSE(environmentRetryHelps(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
  EXPECT_FALSE(environmentRetryHelps(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)));
}

// Each expected rectangle is the wanted size, clipped to the work area and centred in it. In the
// second-monitor case the area is 2560x1392 from (-2560,48): left = -2560 + (2560 - 1196) / 2 =
// -1878, and top = 48 + (1392 - 790) / 2 = 349.
TEST(PlacementTest, TheWindowOpensInsideTheWorkAreaCentred) {
  struct Case {
    SIZE wanted;
    RECT workArea;
    RECT expected;
  };
  const Case cases[] = {
      // 1366x768 at 100 %, taskbar 40 px at the bottom: the frame's 790 px are cut to 728.
      {{1196, 790}, {0, 0, 1366, 728}, {85, 0, 1281, 728}},
      // 1920x1080 at 150 %: 1786x1185 in a 1920x1032 work area.
      {{1786, 1185}, {0, 0, 1920, 1032}, {67, 0, 1853, 1032}},
      // A second monitor to the left, taskbar at its top.
      {{1196, 790}, {-2560, 48, 0, 1440}, {-1878, 349, -682, 1139}},
      // Room to spare: the size asked for, centred.
      {{800, 600}, {0, 0, 1920, 1040}, {560, 220, 1360, 820}},
  };
  for (const Case& c : cases) {
    RECT got = fitToWorkArea(c.wanted, c.workArea);
    // EqualRect compares all four edges, and a failure prints the rectangle that was got.
    EXPECT_TRUE(EqualRect(&got, &c.expected))
        << got.left << "," << got.top << "," << got.right << "," << got.bottom;
  }
}

// The map is compared whole, so applyViewSettings must write exactly these eight settings, each
// FALSE. Settings it leaves on must never be put at all.
TEST(ViewSettingsTest, BrowserKeysGesturesAndToolsAreOffWhereTheRuntimeKnowsThem) {
  StandInSettings current(6);
  applyViewSettings(&current);
  const std::map<std::string, BOOL> off = {
      {"IsStatusBarEnabled", FALSE},        {"IsZoomControlEnabled", FALSE},
      {"AreDevToolsEnabled", FALSE},        {"AreBrowserAcceleratorKeysEnabled", FALSE},
      {"IsPasswordAutosaveEnabled", FALSE}, {"IsGeneralAutofillEnabled", FALSE},
      {"IsPinchZoomEnabled", FALSE},        {"IsSwipeNavigationEnabled", FALSE}};
  EXPECT_EQ(current.values, off);

  // A runtime without the later settings gets the ones it has, and nothing fails.
  StandInSettings older(2);
  applyViewSettings(&older);
  // With newest 2, only the three settings on the first ICoreWebView2Settings interface are
  // written. The accelerator-keys setting belongs to ICoreWebView2Settings3, which this object
  // does not answer.
  EXPECT_EQ(older.values.size(), 3u);
  EXPECT_FALSE(older.values.contains("AreBrowserAcceleratorKeysEnabled"));
}

// Only "cut", "copy" and "paste" are kept; an empty name and a null pointer are refused.
TEST(ViewSettingsTest, TheContextMenuKeepsCutCopyAndPaste) {
  for (const wchar_t* name : {L"cut", L"copy", L"paste"}) EXPECT_TRUE(keepsContextMenuItem(name));
  for (const wchar_t* name : {L"reload", L"back", L"saveAs", L"print", L"inspectElement",
                              L"copyLinkLocation", L"other", L""}) {
    EXPECT_FALSE(keepsContextMenuItem(name));
  }
  EXPECT_FALSE(keepsContextMenuItem(nullptr));
}

TEST_F(BridgeTest, ADragIsPostedToTheWindowNotRunInsideTheMessageHandler) {
  bridge_->handle(R"({"kind":"drag"})");
  MSG posted;
  // The filter limits PM_REMOVE to kStartDrag on window_. Taking the message out here proves it
  // was posted, and stops a later pump from dispatching it.
  EXPECT_TRUE(PeekMessageW(&posted, window_, kStartDrag, kStartDrag, PM_REMOVE));
  // No button is down in the test: the window then starts no move loop.
  beginDrag(window_);
}

// The Wait call (id 1) stays blocked across newPage. The Echo call on the new page reuses id 1, so
// only the page's generation can tell the two answers apart.
TEST_F(BridgeTest, EmitsFromAnyThreadAndDropsWhatBelongsToAnEarlierPageOrNoView) {
  bridge_->handle(R"({"kind":"call","id":1,"method":"Wait","args":[]})");
  bridge_->newPage();  // the call's page is gone; the next page's ids start again at 1
  bridge_->handle(R"({"kind":"call","id":1,"method":"Echo","args":[true]})");
  // The thread is joined before any pumping, so the emitted script can only run once the window's
  // queue is pumped. The JSON keys come out sorted and the Thai text escaped.
  std::thread([&] { bridge_->emit("update", json{{"version", "1.4"}, {"notes", "ใหม่"}}); }).join();
  {
    std::lock_guard lock(mu_);
    // Wait is released only after newPage, so its answer belongs to the earlier page and must not
    // appear among the expected scripts.
    release_ = true;
  }
  released_.notify_all();
  std::multiset<std::string> expected = {
      resolved(1, true, "[true]"),
      R"(window.__zuvoNative&&window.__zuvoNative.dispatch("update",{"notes":"\u0e43\u0e2b\u0e21\u0e48","version":"1.4"}))",
  };
  EXPECT_EQ(answersAfter(expected.size()), expected);
  EXPECT_EQ(page_.threads, std::set<DWORD>{GetCurrentThreadId()});

  // The App takes no more calls (the window is closing): the call fails at once.
  refuse_ = true;
  bridge_->handle(R"({"kind":"call","id":2,"method":"Echo","args":[]})");
  // Read without pumping: when the work queue refuses, the "closing" answer is already run by the
  // time handle returns.
  EXPECT_EQ(page_.scripts.back(), resolved(2, false, R"("closing")"));

  // The view has gone, then the window: nothing more is run, nothing crashes.
  size_t before = page_.scripts.size();
  // With no runner attached, the emit is dropped, and Echo id 3 is accepted but has nowhere to
  // answer. The 100ms pump gives that answer time to arrive. After close, the last emit must also
  // run nothing.
  bridge_->attach(nullptr);
  bridge_->emit("update", nullptr);
  refuse_ = false;
  bridge_->handle(R"({"kind":"call","id":3,"method":"Echo","args":[]})");
  pumpUntil([] { return false; }, 100ms);
  thread_->close();
  bridge_->emit("update", nullptr);
  EXPECT_EQ(page_.scripts.size(), before);
}

// A refused request gets status 404, reason "Not Found", no asset and empty headers. A served one
// gets 200, "OK" and a Content-Type with utf-8. A query, a fragment, an encoded separator, a ".."
// segment and a look-alike host are each covered by a case.
TEST(WebViewPages, AnswersFromTheEmbeddedFilesOnly) {
  struct Case {
    const char* url;
    const char* path;  // the embedded file answered, or nullptr for 404
    const wchar_t* headers;
  } cases[] = {
      {"https://app.zuvo.invalid/", "index.html", L"Content-Type: text/html; charset=utf-8"},
      {"https://app.zuvo.invalid/js/app.js?v=2", "js/app.js",
       L"Content-Type: text/javascript; charset=utf-8"},
      {"https://app.zuvo.invalid/style.css#x", "style.css",
       L"Content-Type: text/css; charset=utf-8"},
      {"https://app.zuvo.invalid/js/nothing.js", nullptr, L""},
      {"https://app.zuvo.invalid/js%2Fapp.js", nullptr, L""},
      {"https://app.zuvo.invalid/../index.html", nullptr, L""},
      {"https://example.com/index.html", nullptr, L""},
      {"https://app.zuvo.invalid.example.com/index.html", nullptr, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    PageAnswer answer = answerPageRequest(c.url);
    EXPECT_EQ(answer.headers, c.headers);
    if (!c.path) {
      EXPECT_EQ(answer.status, 404);
      EXPECT_EQ(answer.reason, L"Not Found");
      EXPECT_EQ(answer.asset, nullptr);
      continue;
    }
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.reason, L"OK");
    ASSERT_NE(answer.asset, nullptr);
    EXPECT_EQ(answer.asset->path, c.path);
    // Checks that the embedded file is actually present with content, not just a path that maps to
    // something.
    EXPECT_FALSE(answer.asset->bytes.empty());
  }
  // The content-security policy travels in the page itself, as in the other windows.
  PageAnswer page = answerPageRequest("https://app.zuvo.invalid/index.html");
  ASSERT_NE(page.asset, nullptr);
  EXPECT_NE(
      page.asset->bytes.find("http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; "
                             "script-src 'self';"),
      std::string_view::npos);
}

// --- the open-file dialog ---

class StandInItem final : public IShellItem {
 public:
  // Starts with one reference and deletes itself when the count reaches zero. GetResult creates it
  // with new, and the caller's Release frees it.
  explicit StandInItem(std::wstring path) : path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetParent(IShellItem**) override { return E_NOTIMPL; }
  // Only SIGDN_FILESYSPATH is answered. The copy includes the terminating null, so a 10-character
  // path takes 22 bytes with Windows' 2-byte wchar_t, in a CoTaskMemAlloc buffer the caller frees.
  HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN kind, LPWSTR* name) override {
    if (kind != SIGDN_FILESYSPATH) return E_INVALIDARG;
    size_t bytes = (path_.size() + 1) * sizeof(wchar_t);
    *name = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(*name, path_.c_str(), bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAttributes(SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Compare(IShellItem*, SICHINTF, int*) override { return E_NOTIMPL; }

 private:
  std::atomic<ULONG> references_{1};
  std::wstring path_;
};

// Records what the shell gives the dialog; Show answers with `shown` and the item `chosen`.
class StandInDialog final : public IFileOpenDialog {
 public:
  HRESULT shown = S_OK;
  std::wstring chosen;
  std::wstring title;
  std::vector<std::pair<std::wstring, std::wstring>> filters;
  bool fileTypesSet = false;
  FILEOPENDIALOGOPTIONS options = FOS_NOCHANGEDIR;  // what the system's dialog starts with
  HWND owner = nullptr;
  DWORD shownOnThread = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }  // the test owns it
  // Records the owner window and the calling thread, so a test can check the dialog was shown on
  // the window's thread.
  HRESULT STDMETHODCALLTYPE Show(HWND window) override {
    owner = window;
    shownOnThread = GetCurrentThreadId();
    return shown;
  }
  HRESULT STDMETHODCALLTYPE SetFileTypes(UINT count, const COMDLG_FILTERSPEC* specs) override {
    fileTypesSet = true;
    for (UINT i = 0; i < count; i++) filters.emplace_back(specs[i].pszName, specs[i].pszSpec);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFileTypeIndex(UINT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetFileTypeIndex(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Advise(IFileDialogEvents*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOptions(FILEOPENDIALOGOPTIONS set) override {
    options = set;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOptions(FILEOPENDIALOGOPTIONS* get) override {
    *get = options;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDefaultFolder(IShellItem*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetFolder(IShellItem*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetFolder(IShellItem**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentSelection(IShellItem**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFileName(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetFileName(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTitle(LPCWSTR text) override {
    title = text;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOkButtonLabel(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetFileNameLabel(LPCWSTR) override { return S_OK; }
  // Only a successful Show yields an item. A cancelled or failed Show makes GetResult fail with
  // E_UNEXPECTED.
  HRESULT STDMETHODCALLTYPE GetResult(IShellItem** item) override {
    if (shown != S_OK) return E_UNEXPECTED;
    *item = new StandInItem(chosen);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddPlace(IShellItem*, FDAP) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetDefaultExtension(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close(HRESULT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetClientGuid(REFGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ClearClientData() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetFilter(IShellItemFilter*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetResults(IShellItemArray**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSelectedItems(IShellItemArray**) override { return E_NOTIMPL; }

 private:
  std::atomic<ULONG> references_{1};
};

// The dialog is shown on the window's thread, which is this test's thread, so openFile runs on an
// async thread while this thread pumps. Without the pump, the future would never become ready. The
// first argument passed to WebViewShell here is null.
class OpenFileTest : public WindowThreadTest {
 protected:
  // openFile from a worker thread, as a bound method calls it, while the window runs.
  Result<std::string> openFile(const OpenFileOptions& options, bool dialogMade = true) {
    // Reset on each call, so a made_ of 0 speaks only of the last openFile.
    made_ = 0;
    // The factory counts every request. When dialogMade is false it fails with E_FAIL; otherwise
    // it hands out dialog_ with one reference added for the caller.
    WebViewShell shell(nullptr, thread_, [&](IFileOpenDialog** made) -> HRESULT {
      made_++;
      if (!dialogMade) return E_FAIL;
      dialog_.AddRef();
      *made = &dialog_;
      return S_OK;
    });
    auto answer = std::async(std::launch::async, [&] { return shell.openFile(options); });
    // A timeout is reported as a failure here. get() below still waits for the answer.
    EXPECT_TRUE(pumpUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    return answer.get();
  }

  StandInDialog dialog_;
  int made_ = 0;
};

// The UTF-8 title and filter names arrive as wide strings, and the wide path chosen comes back as
// UTF-8.
TEST_F(OpenFileTest, GivesTheDialogItsTitleAndFiltersAndAnswersWithThePathChosen) {
  dialog_.chosen = L"C:\\เกม\\ปก.png";
  auto chosen = openFile({"เลือกรูปปก", {{"รูปภาพ", "*.jpg;*.jpeg;*.png"}, {"ทุกไฟล์", "*.*"}}});
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(*chosen, "C:\\เกม\\ปก.png");
  EXPECT_EQ(dialog_.title, L"เลือกรูปปก");
  std::vector<std::pair<std::wstring, std::wstring>> filters = {{L"รูปภาพ", L"*.jpg;*.jpeg;*.png"},
                                                                {L"ทุกไฟล์", L"*.*"}};
  EXPECT_EQ(dialog_.filters, filters);
  // Files that exist on disk only; the dialog's own options kept.
  EXPECT_EQ(dialog_.options,
            FOS_NOCHANGEDIR | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
  // The owner is the window the fixture opened the thread on.
  EXPECT_EQ(dialog_.owner, window_);
  EXPECT_EQ(dialog_.shownOnThread, GetCurrentThreadId());  // the window's thread
}

// A cancelled Show is a success with an empty path. A failed Show and a factory that makes no
// dialog both fail with "open file dialog".
TEST_F(OpenFileTest, CancelledFailedOrWithoutAWindow) {
  // A choice without filters (the launcher's own program): the dialog shows every file.
  dialog_.shown = HRESULT_FROM_WIN32(ERROR_CANCELLED);
  auto cancelled = openFile({"เลือก Zuvo.app หรือ Zuvo.exe ที่ build แล้ว", {}});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
  // With an empty filter list, SetFileTypes is never called at all.
  EXPECT_FALSE(dialog_.fileTypesSet);
  EXPECT_EQ(dialog_.title, L"เลือก Zuvo.app หรือ Zuvo.exe ที่ build แล้ว");

  dialog_.shown = E_FAIL;
  auto broken = openFile({"เลือกรูป", {}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "open file dialog");

  auto notMade = openFile({"เลือกรูป", {}}, false);
  ASSERT_FALSE(notMade);
  EXPECT_EQ(notMade.error().message, "open file dialog");

  // Once the thread is closed, openFile answers "" without asking the factory, so made_ stays 0.
  thread_->close();  // the window has gone: answered as cancelled, no dialog made
  auto closed = openFile({"เลือกรูป", {}});
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, "");
  EXPECT_EQ(made_, 0);
}

}  // namespace
}  // namespace zuvo::webview
