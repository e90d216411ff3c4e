#pragma once
// The bridge between the pages' runtime and the native registry, as every window has it:
// the runtime's messages read (bridge_message.h), calls started on the owner's threads,
// their answers and the events turned into script for the page, and answers meant for an
// earlier document dropped. A window fills in what only it knows: how a script runs in its
// view, how work reaches its thread, and what a drag or a clipboard text does there.
//
// Threads: handle, newPage and the script runs are on the window's thread; emit may be
// called from any thread. Each call runs on a thread the runner gives and its answer is
// handed back to the window's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/bindings.h"

namespace zuvo::shell {

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  // Runs a call's work on a thread of its owner; false when the owner takes no more work.
  using Runner = std::function<bool(std::function<void()> work)>;
  // Told each call's arrival ("call Info") and answer ("done Info ok"); may be empty.
  using CallNote = std::function<void(std::string_view)>;

  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  virtual ~Bridge() = default;

  // A message from the pages' own origin (the window checks the origin).
  void handle(std::string_view text);
  // A new document: answers to calls of the one before are dropped from now on.
  void newPage() { page_++; }
  void emit(std::string_view name, const nlohmann::json& value);

 protected:
  // `registry` must outlive every call, including calls still running after the window
  // has closed (their owner joins them).
  Bridge(const Registry& registry, Runner runner, CallNote note = {});

  // Whether a view is there to run scripts in (window's thread).
  virtual bool attached() const = 0;
  // Runs `script` (ASCII) in the page; only called while attached (window's thread).
  virtual void runScript(const std::string& script) = 0;
  // Hands `work` to the window's thread, from any thread; dropped once the window is gone.
  virtual void onWindowThread(std::function<void()> work) = 0;
  // The page asks for the window to follow the pointer (a press on its caption).
  virtual void startDrag() = 0;
  virtual Status copyText(const std::string& text) = 0;

 private:
  void startCall(const nlohmann::json& id, std::string method, nlohmann::json args);
  void resolve(uint64_t page, const nlohmann::json& id, const Result<nlohmann::json>& result);

  const Registry& registry_;
  Runner runner_;
  CallNote note_;
  // Counts documents, so an answer meant for an earlier document (whose call ids start again
  // at 1) never reaches a later one. Window's thread only.
  uint64_t page_ = 0;
};

}  // namespace zuvo::shell
