/*
 * Connects the web view's "zuvo" script-message channel to the native registry. attach hooks the
 * message and load signals, and each string message from the pages' origin is parsed and then
 * handled at once (drag, clipboard, malformed) or run through the runner on another thread. The
 * result is handed back to the window's thread and delivered by evaluating a script in the page.
 * page_ counts committed loads, and each call captures its value, so resolve drops answers meant
 * for a document that has since been replaced. emit builds its dispatch script on the caller's
 * thread and evaluates it on the window's thread only while a view is attached.
 */
#include "shell/gtk_bridge.h"

#include <gtk/gtk.h>

#include <thread>

#include "shell/bridge_message.h"
#include "shell/gtk_glib.h"
#include "shell/gtk_scheme.h"

namespace zuvo::gtk {

using nlohmann::json;
using shell::scriptValue;

namespace {

constexpr const char* kChannel = "zuvo";

}  // namespace

Bridge::Bridge(const Registry& registry, CallNote note, Runner runner)
    : registry_(registry), note_(std::move(note)), runner_(std::move(runner)) {}

void Bridge::attach(WebKitUserContentManager* content, WebKitWebView* view, DragStart dragStart) {
  content_ = content;
  view_ = view;
  dragStart_ = std::move(dragStart);
  // The handler ids are kept so that detach disconnects exactly these handlers.
  messageHandler_ =
      g_signal_connect(content, "script-message-received::zuvo", G_CALLBACK(onMessage), this);
  webkit_user_content_manager_register_script_message_handler(content, kChannel);
  loadHandler_ = g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
}

void Bridge::detach() {
  if (content_) {
    g_signal_handler_disconnect(content_, messageHandler_);
    webkit_user_content_manager_unregister_script_message_handler(content_, kChannel);
  }
  // Clearing view_ is what silences late work: resolve and the scripts queued by emit check it and
  // do nothing once it is null.
  if (view_) g_signal_handler_disconnect(view_, loadHandler_);
  content_ = nullptr;
  view_ = nullptr;
}

void Bridge::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Counted at commit rather than at finish, so an answer that arrives while the new document is
  // still loading already mismatches. For example, a call started at page_ 3, then a commit making
  // it 4, means resolve(3, ...) returns without running anything.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(self)->page_++;
}

void Bridge::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  // Only the pages' own origin may reach the native side.
  const char* uri = bridge->view_ ? webkit_web_view_get_uri(bridge->view_) : nullptr;
  if (!uri || !isAppAddress(uri)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  // A non-string message body is dropped without an answer.
  if (!jsc_value_is_string(value)) return;
  OwnedText text(jsc_value_to_string(value));
  bridge->handle(text.get());
}

void Bridge::handle(std::string_view text) {
  shell::BridgeMessage message = shell::readBridgeMessage(text);
  switch (message.kind) {
    case shell::BridgeMessage::Kind::ignore:
      return;
    case shell::BridgeMessage::Kind::drag:
      if (dragStart_) dragStart_();
      return;
    case shell::BridgeMessage::Kind::bad:
      // A malformed message is still answered as a failure carrying the parser's reason, so the
      // page's waiting call settles.
      resolve(page_, message.id, fail(message.failure));
      return;
    case shell::BridgeMessage::Kind::call:
      startCall(message.id, std::move(message.method), std::move(message.args));
      return;
    case shell::BridgeMessage::Kind::clipboard: {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(clipboard, message.text.c_str(), -1);
      gtk_clipboard_set_can_store(clipboard, nullptr, 0);  // keep it after the window closes
      resolve(page_, message.id, json(nullptr));
      return;
    }
  }
}

void Bridge::startCall(const json& id, std::string method, json args) {
  if (note_) note_("call " + method);
  // The work holds a shared_ptr to the bridge, so the bridge outlives the window while calls still
  // run, and it captures page_ as it was when the call started.
  bool started = runner_([self = shared_from_this(), page = page_, id, method = std::move(method),
                          args = std::move(args)] {
    Result<json> result = dispatch(self->registry_, method, args);
    if (self->note_) self->note_("done " + method + (result ? " ok" : " fail"));
    onWindowThread(
        [self, page, id, result = std::move(result)] { self->resolve(page, id, result); });
  });
  // When the runner takes no more work, the call is failed at once with "closing" instead of never
  // settling.
  if (!started) resolve(page_, id, fail("closing"));
}

void Bridge::resolve(uint64_t page, const json& id, const Result<json>& result) {
  if (!view_ || page != page_) return;
  // The leading check makes the script a no-op when the page runtime is absent. A failure sends
  // the error message as a JSON string with false.
  std::string script = "window.__zuvoNative&&window.__zuvoNative.resolve(" + scriptValue(id) +
                       (result ? ",true," + scriptValue(*result)
                               : ",false," + scriptValue(json(result.error().message))) +
                       ")";
  evaluate(script);
}

void Bridge::emit(std::string_view name, const json& value) {
  std::string script = "window.__zuvoNative&&window.__zuvoNative.dispatch(" +
                       scriptValue(json(std::string(name))) + "," + scriptValue(value) + ")";
  // The view_ check happens on the window's thread, where detach clears it.
  onWindowThread([self = shared_from_this(), script = std::move(script)] {
    if (self->view_) self->evaluate(script);
  });
}

void Bridge::evaluate(const std::string& script) {
  // No callback is given, so any script result or error is ignored.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace zuvo::gtk
