// The page bridge that every window shares, with a stand-in window: its thread is a queue
// the test runs, scripts are collected, and calls wait until the test runs them (on a thread
// of their own, as the App's call threads would).

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge.h"

namespace zuvo::shell {
namespace {

using nlohmann::json;

class StandInBridge : public Bridge {
 public:
  StandInBridge(const Registry& registry, Runner runner, CallNote note)
      : Bridge(registry, std::move(runner), std::move(note)) {}

  // Runs what was handed to the window's thread, on the caller's thread.
  void runWindowThread() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(mu_);
      work.swap(pending_);
    }
    for (auto& item : work) item();
  }

  bool viewAttached = true;
  bool clipboardBusy = false;
  int drags = 0;
  std::vector<std::string> copied;
  std::vector<std::string> scripts;
  std::set<std::thread::id> scriptThreads;

 private:
  bool attached() const override { return viewAttached; }
  void runScript(const std::string& script) override {
    scripts.push_back(script);
    scriptThreads.insert(std::this_thread::get_id());
  }
  void onWindowThread(std::function<void()> work) override {
    std::lock_guard lock(mu_);
    pending_.push_back(std::move(work));
  }
  void startDrag() override { drags++; }
  Status copyText(const std::string& text) override {
    if (clipboardBusy) return fail("clipboard busy");
    copied.push_back(text);
    return {};
  }

  std::mutex mu_;
  std::deque<std::function<void()>> pending_;
};

std::string resolved(int id, bool ok, const std::string& value) {
  return "window.__zuvoNative&&window.__zuvoNative.resolve(" + std::to_string(id) +
         (ok ? ",true," : ",false,") + value + ")";
}

class ShellBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_["Echo"] = [](const json& args) -> Result<json> { return args; };
    registry_["Refuse"] = [](const json&) -> Result<json> { return fail("no such game"); };
    bridge_ = std::make_shared<StandInBridge>(
        registry_,
        [this](std::function<void()> work) {
          if (refuse_) return false;
          calls_.push_back(std::move(work));
          return true;
        },
        [this](std::string_view line) {
          std::lock_guard lock(notesMu_);
          notes_.emplace_back(line);
        });
  }
  // Runs the waiting calls on another thread, then the window's queue here.
  void finishCalls() {
    std::thread([calls = std::move(calls_)] {
      for (auto& call : calls) call();
    }).join();
    calls_.clear();
    bridge_->runWindowThread();
  }

  Registry registry_;
  std::shared_ptr<StandInBridge> bridge_;
  std::vector<std::function<void()>> calls_;
  bool refuse_ = false;
  std::mutex notesMu_;
  std::vector<std::string> notes_;
};

TEST_F(ShellBridge, AnswersEachMessageOnTheWindowThread) {
  struct Case {
    const char* message;
    std::vector<std::string> scripts;  // what the page is sent, in order
  } cases[] = {
      {R"({"kind":"call","id":1,"method":"Echo","args":["ก",2]})",
       {resolved(1, true, R"(["\u0e01",2])")}},  // ASCII only in the script
      {R"({"kind":"call","id":2,"method":"Refuse","args":[]})",
       {resolved(2, false, R"("no such game")")}},
      {R"({"kind":"call","id":3,"method":"Nope","args":[]})",
       {resolved(3, false, R"("unknown method Nope")")}},
      {R"({"kind":"call","id":4,"method":7})", {resolved(4, false, R"("bad call")")}},
      {R"({"kind":"clipboard","id":5,"text":"ZUVO-1234"})", {resolved(5, true, "null")}},
      {R"({"kind":"clipboard","id":6})", {resolved(6, false, R"("bad clipboard text")")}},
      {R"({"kind":"drag"})", {}},
      // Nothing to answer: not JSON, not an object, no whole-number id, an unknown kind.
      {"not json", {}},
      {"[1]", {}},
      {R"({"kind":"call","id":"7","method":"Echo","args":[]})", {}},
      {R"({"kind":"call","id":1.5,"method":"Echo","args":[]})", {}},
      {R"({"kind":"other","id":8})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    bridge_->scripts.clear();
    bridge_->handle(c.message);
    finishCalls();
    EXPECT_EQ(bridge_->scripts, c.scripts);
  }
  EXPECT_EQ(bridge_->scriptThreads, std::set{std::this_thread::get_id()});
  EXPECT_EQ(bridge_->drags, 1);
  EXPECT_EQ(bridge_->copied, std::vector<std::string>{"ZUVO-1234"});
  std::vector<std::string> notes = {"call Echo",        "done Echo ok", "call Refuse",
                                    "done Refuse fail", "call Nope",    "done Nope fail"};
  EXPECT_EQ(notes_, notes);
}

TEST_F(ShellBridge, AClipboardTheWindowCannotTakeIsAFailedAnswer) {
  bridge_->clipboardBusy = true;
  bridge_->handle(R"({"kind":"clipboard","id":1,"text":"x"})");
  EXPECT_EQ(bridge_->scripts, std::vector<std::string>{resolved(1, false, R"("clipboard busy")")});
}

TEST_F(ShellBridge, DropsAnswersForAnEarlierPageOrWithNoView) {
  bridge_->handle(R"({"kind":"call","id":1,"method":"Echo","args":["old"]})");
  bridge_->newPage();  // the call's page is gone; the next page's ids start again at 1
  bridge_->handle(R"({"kind":"call","id":1,"method":"Echo","args":["new"]})");
  finishCalls();
  EXPECT_EQ(bridge_->scripts, std::vector<std::string>{resolved(1, true, R"(["new"])")});

  // The owner takes no more calls (the window is closing): the call fails at once.
  refuse_ = true;
  bridge_->handle(R"({"kind":"call","id":2,"method":"Echo","args":[]})");
  EXPECT_EQ(bridge_->scripts.back(), resolved(2, false, R"("closing")"));

  // The view has gone: answers and events are dropped.
  refuse_ = false;
  size_t before = bridge_->scripts.size();
  bridge_->handle(R"({"kind":"call","id":3,"method":"Echo","args":[]})");
  bridge_->emit("update", nullptr);
  bridge_->viewAttached = false;
  finishCalls();
  EXPECT_EQ(bridge_->scripts.size(), before);
}

TEST_F(ShellBridge, EmitsFromAnyThreadThroughTheWindowThread) {
  std::thread([&] { bridge_->emit("update", json{{"version", "1.4"}, {"notes", "ใหม่"}}); }).join();
  EXPECT_TRUE(bridge_->scripts.empty());  // not yet on the window's thread
  bridge_->runWindowThread();
  EXPECT_EQ(
      bridge_->scripts,
      std::vector<std::string>{
          R"(window.__zuvoNative&&window.__zuvoNative.dispatch("update",{"notes":"\u0e43\u0e2b\u0e21\u0e48","version":"1.4"}))"});
  EXPECT_EQ(bridge_->scriptThreads, std::set{std::this_thread::get_id()});
}

}  // namespace
}  // namespace zuvo::shell
