#pragma once
// The bridge (shell/bridge.h) in the GTK window: messages arrive on the content manager's
// "zuvo" channel from the pages' runtime (gtk/runtime.js), scripts run in the WebKit view,
// and work reaches the window's thread through the GLib main loop.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/bridge.h"

namespace zuvo::gtk {

class Bridge : public shell::Bridge {
 public:
  using DragStart = std::function<void()>;

  Bridge(const Registry& registry, CallNote note, Runner runner);

  void attach(WebKitUserContentManager* content, WebKitWebView* view, DragStart dragStart);
  // The view is going away: answers still on their way are dropped.
  void detach();

 private:
  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  bool attached() const override { return view_ != nullptr; }
  void runScript(const std::string& script) override;
  void onWindowThread(std::function<void()> work) override;
  void startDrag() override;
  Status copyText(const std::string& text) override;

  DragStart dragStart_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  gulong messageHandler_ = 0;
  gulong loadHandler_ = 0;
};

}  // namespace zuvo::gtk
