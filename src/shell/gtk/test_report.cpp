/*
 * Drives an end-to-end check of the GTK window when ZUVO_TEST_REPORT names a file. After each
 * finished load, the page subscribes to an event and the event is emitted from another thread. A
 * chain of page scripts then runs: the round trip, then the optional dialog, update and notice
 * steps. Each answer is appended to the file as a timestamped line. A 250 ms timer also notes the
 * page's visible text whenever it changes. A weak pointer to the view stops every step once the
 * view is finalised.
 */
#include "shell/gtk/test_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/text.h"
#include "shell/gtk/glib.h"

namespace zuvo::gtk {

namespace {

using nlohmann::json;

// Subscribes to the check event before the native side sends it.
constexpr const char* kSubscribe = R"js(
window.__zuvoCheck = new Promise((resolve) => {
  const off = window.zuvo.on('report-check', (value) => { off(); resolve(value); });
});
return 'ready';
)js";

// Info, a failing call, a call with wrong arguments, the clipboard and the event.
constexpr const char* kRoundTrip = R"js(
const info = await window.zuvo.call('Info', []);
let failure = null;
try { await window.zuvo.call('NoSuchMethod', []); } catch (error) {
  failure = { type: typeof error, text: error };
}
let badArgs = null;
try { await window.zuvo.call('Info', [1]); } catch (error) { badArgs = error; }
const clipboard = await window.zuvo.setClipboard('zuvo clipboard check');
const event = await window.__zuvoCheck;
return JSON.stringify({ info, failure, badArgs, clipboard, event });
)js";

// The picture dialog, opened the way the pages open it.
constexpr const char* kPickImage = R"js(
try {
  return JSON.stringify({ ok: await window.zuvo.call('PickImage', []) });
} catch (error) {
  return JSON.stringify({ error });
}
)js";

// The first launcher update the window hears of, and what UpdateInfo then says.
constexpr const char* kAwaitUpdate = R"js(
const event = await new Promise((resolve) => {
  const off = window.zuvo.on('update', (value) => { off(); resolve(value); });
});
const info = await window.zuvo.call('UpdateInfo', []);
return JSON.stringify({ event, info });
)js";

// Applies it as the update pill does; on success the window closes before an answer comes.
constexpr const char* kRestartToUpdate = R"js(
try {
  await window.zuvo.call('RestartToUpdate', []);
  return JSON.stringify({ ok: true });
} catch (error) {
  return JSON.stringify({ error });
}
)js";

// Tells the native side the game is installed until the desktop's notice of it is clicked
// (the test moves the window out of the front meanwhile); GAME is replaced by the id.
constexpr const char* kAwaitNotice = R"js(
const shown = new Promise((resolve) => {
  const off = window.zuvo.on('show-game', (value) => { off(); resolve(value); });
});
for (let i = 0; i < 120; i++) {
  try {
    await window.zuvo.call('NotifyInstalled', [GAME, 'แมวนักสำรวจ']);
  } catch (error) {
    return JSON.stringify({ error });
  }
  const got = await Promise.race([shown, new Promise((resolve) => setTimeout(() => resolve(null), 500))]);
  if (got) return JSON.stringify({ shown: got });
}
return JSON.stringify({ timeout: true });
)js";

// Text with quotes, markup, a line separator and Thai, sent as an event's value.
const json& checkEvent() {
  static const json value = {{"text", "ไทย \"quoted\" </script> \u2028 end"}, {"n", 42}};
  return value;
}

// Takes ownership of the error and frees it; a null error reads as "failed".
std::string javascriptFailure(GError* raw) {
  OwnedError error(raw);
  return error ? error->message : "failed";
}

}  // namespace

std::shared_ptr<TestReport> TestReport::fromEnvironment() {
  const char* path = std::getenv("ZUVO_TEST_REPORT");
  // An unset or empty variable turns the report off.
  if (!path || !*path) return nullptr;
  // With O_APPEND every write lands at the file's current end.
  UniqueFd file(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (file.get() < 0) return nullptr;
  std::shared_ptr<TestReport> report(new TestReport(std::move(file)));
  const char* dialog = std::getenv("ZUVO_TEST_DIALOG");
  // Only the exact value "1" turns a step on, and the same holds for the update step.
  report->dialog_ = dialog && std::string_view(dialog) == "1";
  const char* update = std::getenv("ZUVO_TEST_UPDATE");
  report->update_ = update && std::string_view(update) == "1";
  const char* notice = std::getenv("ZUVO_TEST_NOTICE");
  // An empty value leaves notice_ empty, which finishProbe treats as off.
  if (notice) report->notice_ = notice;
  return report;
}

TestReport::~TestReport() {
  // Removing the timer and the weak pointer keeps GLib from calling into this object, or writing
  // into it, after it is destroyed.
  if (poll_) g_source_remove(poll_);
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void TestReport::note(std::string_view line) {
  // Each line is the time in milliseconds, a space and the text, e.g. "1712 probe {...}".
  std::string text = std::to_string(nowMillis()) + " " + std::string(line) + "\n";
  (void)!::write(file_.get(), text.data(), text.size());  // one append, so threads don't interleave
}

void TestReport::watch(WebKitWebView* view, Shell& shell) {
  view_ = view;
  shell_ = &shell;
  // GLib sets view_ to null when the view is finalised; probe, runAndNote and pollText check that
  // before using it.
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
  poll_ = g_timeout_add(250, pollText, this);
}

void TestReport::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Runs on every completed load, so a reload starts the whole chain again.
  if (event == WEBKIT_LOAD_FINISHED) static_cast<TestReport*>(self)->probe();
}

void TestReport::probe() {
  if (!view_) return;
  webkit_web_view_call_async_javascript_function(
      view_, kSubscribe, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer self) {
        auto* report = static_cast<TestReport*>(self);
        GError* error = nullptr;
        Owned<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error));
        if (!value) {
          report->note("probe failed: " + javascriptFailure(error));
          return;
        }
        // Sent from another thread, as the launcher's own events are.
        std::thread([shell = report->shell_] {
          shell->emit("report-check", checkEvent());
        }).detach();
        // kSubscribe has already stored the promise in __zuvoCheck, so kRoundTrip finds the event
        // whether it arrives before or after the round trip starts.
        report->finishProbe();
      },
      this);
}

void TestReport::finishProbe() {
  // The optional steps start only after the round trip's answer is noted, and all of them start
  // together, independent of one another.
  runAndNote(kRoundTrip, "probe", [](TestReport& report) {
    if (report.dialog_) report.pickImage();
    if (report.update_) report.awaitUpdate();
    if (!report.notice_.empty()) report.awaitNotice();
  });
}

void TestReport::pickImage() {
  runAndNote(kPickImage, "picked", nullptr);
}

void TestReport::awaitUpdate() {
  runAndNote(kAwaitUpdate, "update", [](TestReport& report) {
    // Noted first, because a successful restart closes the window before any "restart" line can be
    // written.
    report.note("restarting");
    report.runAndNote(kRestartToUpdate, "restart", nullptr);
  });
}

void TestReport::awaitNotice() {
  // Static, so the text the pointer names stays valid after this call returns.
  static std::string script;
  script = kAwaitNotice;
  // The first "GAME" becomes the id as a JSON string; ZUVO_TEST_NOTICE=abc gives the argument
  // "abc", quotes included.
  script.replace(script.find("GAME"), 4, json(notice_).dump());
  runAndNote(script.c_str(), "notice", nullptr);
}

// Runs a page function and notes its answer (or failure) under the label.
void TestReport::runAndNote(const char* script, const char* label, void (*then)(TestReport&)) {
  if (!view_) return;
  // Allocated per call and freed in the callback on both the failure and the success path.
  struct Pending {
    TestReport* report;
    std::string label;
    void (*then)(TestReport&);
  };
  webkit_web_view_call_async_javascript_function(
      view_, script, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        Owned<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error));
        if (!value) {
          pending->report->note(pending->label + " failed: " + javascriptFailure(error));
          return;
        }
        OwnedText text(jsc_value_to_string(value.get()));
        pending->report->note(pending->label + " " + (text ? text.get() : ""));
        // A failed script ends its chain: then runs only after a successful answer.
        if (pending->then) pending->then(*pending->report);
      },
      new Pending{this, label, then});
}

gboolean TestReport::pollText(gpointer self) {
  auto* report = static_cast<TestReport*>(self);
  if (!report->view_) {
    // Returning G_SOURCE_REMOVE already removes the timer, so clearing poll_ keeps the destructor
    // from removing it a second time.
    report->poll_ = 0;
    return G_SOURCE_REMOVE;
  }
  webkit_web_view_evaluate_javascript(
      report->view_, "document.body ? document.body.innerText : ''", -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer self) {
        auto* report = static_cast<TestReport*>(self);
        Owned<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
        // Errors are not collected here; a failed or non-string result is skipped until the next
        // tick.
        if (!value || !jsc_value_is_string(value.get())) return;
        OwnedText text(jsc_value_to_string(value.get()));
        // Only changed text is noted, so a steady page writes one line.
        if (!text || report->lastText_ == text.get()) return;
        report->lastText_ = text.get();
        // Escapes non-ASCII characters and newlines, and replaces invalid UTF-8 instead of
        // throwing, so each change stays a single ASCII line.
        report->note("text " +
                     json(report->lastText_).dump(-1, ' ', true, json::error_handler_t::replace));
      },
      self);
  return G_SOURCE_CONTINUE;
}

}  // namespace zuvo::gtk
