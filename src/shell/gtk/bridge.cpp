/*
 * Connects the shared bridge logic to one WebKit view: attach hooks the content manager's "zuvo"
 * message signal and the view's load-changed signal, and registers the channel. Incoming messages
 * pass an origin check and a string check before handle(). A committed load calls newPage(), and
 * runScript() hands script text to the view. detach disconnects both handlers and nulls view_, so
 * attached() turns false.
 */
#include "shell/gtk/bridge.h"

#include <gtk/gtk.h>

#include "shell/gtk/glib.h"
#include "shell/gtk/scheme.h"

namespace zuvo::gtk {

namespace {

// Used to register and to unregister, and must equal the detail in "script-message-received::zuvo"
// or no message reaches onMessage.
constexpr const char* kChannel = "zuvo";

}  // namespace

Bridge::Bridge(const Registry& registry, CallNote note, Runner runner)
    : shell::Bridge(registry, std::move(runner), std::move(note)) {}

void Bridge::attach(WebKitUserContentManager* content, WebKitWebView* view, DragStart dragStart) {
  content_ = content;
  view_ = view;
  dragStart_ = std::move(dragStart);
  messageHandler_ =
      g_signal_connect(content, "script-message-received::zuvo", G_CALLBACK(onMessage), this);
  webkit_user_content_manager_register_script_message_handler(content, kChannel);
  loadHandler_ = g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
}

void Bridge::detach() {
  // content_ and view_ are null until attach, so detach before attach, or twice, touches no
  // signal.
  if (content_) {
    g_signal_handler_disconnect(content_, messageHandler_);
    webkit_user_content_manager_unregister_script_message_handler(content_, kChannel);
  }
  if (view_) g_signal_handler_disconnect(view_, loadHandler_);
  content_ = nullptr;
  view_ = nullptr;
}

void Bridge::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(self)->newPage();
}

void Bridge::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  // Only the pages' own origin may reach the native side.
  const char* uri = bridge->view_ ? webkit_web_view_get_uri(bridge->view_) : nullptr;
  if (!uri || !isAppAddress(uri)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  // Only string messages reach handle(); anything else is ignored.
  if (!jsc_value_is_string(value)) return;
  OwnedText text(jsc_value_to_string(value));
  bridge->handle(text.get());
}

void Bridge::runScript(const std::string& script) {
  // No cancellable and no callback, so the result and any script error are discarded.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Bridge::onWindowThread(std::function<void()> work) {
  gtk::onWindowThread(std::move(work));
}

void Bridge::startDrag() {
  if (dragStart_) dragStart_();
}

Status Bridge::copyText(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.c_str(), -1);
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);  // keep it after the window closes
  return {};
}

}  // namespace zuvo::gtk
