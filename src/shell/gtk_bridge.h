#pragma once
// The bridge between the pages' runtime (gtk_runtime.js) and the native registry.
//
// Threads: attach, detach and everything the web view signals run on the window's
// thread. emit may be called from any thread. Each page call runs on a thread that the
// runner gives (the App's own, joined when the window closes) and its answer is handed back
// to the window's thread.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/bindings.h"

namespace zuvo::gtk {

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  // Told each call's arrival ("call Info") and answer ("done Info ok"); may be empty.
  using CallNote = std::function<void(std::string_view)>;
  using DragStart = std::function<void()>;
  // Runs a call's work on a thread of its owner; false when the owner takes no more work.
  using Runner = std::function<bool(std::function<void()> work)>;

  // `registry` must outlive every call, including calls still running after the window
  // has closed (their owner joins them).
  Bridge(const Registry& registry, CallNote note, Runner runner);

  void attach(WebKitUserContentManager* content, WebKitWebView* view, DragStart dragStart);
  // The view is going away: answers still on their way are dropped.
  void detach();

  void emit(std::string_view name, const nlohmann::json& value);

 private:
  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void handle(std::string_view text);
  void startCall(const nlohmann::json& id, std::string method, nlohmann::json args);
  void resolve(uint64_t page, const nlohmann::json& id, const Result<nlohmann::json>& result);
  void evaluate(const std::string& script);

  const Registry& registry_;
  CallNote note_;
  Runner runner_;
  DragStart dragStart_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  gulong messageHandler_ = 0;
  gulong loadHandler_ = 0;
  // Counts documents loaded into the view, so an answer meant for an earlier document
  // (whose call ids start again at 1) never reaches a later one.
  uint64_t page_ = 0;
};

}  // namespace zuvo::gtk
