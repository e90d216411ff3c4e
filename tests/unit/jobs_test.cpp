#include "core/jobs.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

#include "games_support.h"

namespace zuvo {
namespace {

using namespace zuvo::testing;
using namespace std::chrono_literals;
using nlohmann::json;

class JobsTest : public ::testing::Test {
 protected:
  EventShell shell;
  Jobs jobs{[this](std::string_view name, const json& value) { shell.emit(name, value); }};
};

TEST_F(JobsTest, TaskJsonLeavesOutEmptyPlatformAndError) {
  Task install{.id = "space-cats", .kind = "install", .phase = "download", .done = 5, .total = -1};
  EXPECT_EQ(json(install), json::parse(R"({"id":"space-cats","kind":"install","phase":"download",
                                            "done":5,"total":-1,"finished":false})"));
  Task upload{.id = "_launcher",
              .kind = "upload",
              .phase = "",
              .platform = "mac",
              .finished = true,
              .error = "boom"};
  EXPECT_EQ(json(upload), json::parse(R"({"id":"_launcher","kind":"upload","phase":"",
                                           "platform":"mac","done":0,"total":0,
                                           "finished":true,"error":"boom"})"));
}

TEST_F(JobsTest, ProgressEmitsFirstThenEvery150MsAndWhenTotalIsReached) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  Progress progress(jobs, Task{.id = "g1", .kind = "install", .phase = "download", .total = 100},
                    [&] { return now; });
  // (bytes added, time moved before the call, whether an event is due)
  struct Step {
    int bytes;
    std::chrono::milliseconds later;
    bool emits;
  };
  std::vector<Step> steps = {
      {10, 0ms, true},                        // the first call always emits
      {10, 100ms, false}, {10, 50ms, false},  // exactly 150 ms: not yet (strictly more is needed)
      {10, 1ms, true},                        // 151 ms
      {10, 150ms, false}, {0, 0ms, false},   {50, 0ms, true},  // reaches the total within the gap
  };
  size_t expected = 0;
  for (const auto& step : steps) {
    now += step.later;
    progress.add(step.bytes);
    if (step.emits) expected++;
    ASSERT_EQ(shell.tasks("g1").size(), expected) << "after adding " << step.bytes;
  }
  auto events = shell.tasks("g1");
  EXPECT_EQ(events.back()["done"], 100);
  EXPECT_EQ(events.back()["total"], 100);
  EXPECT_EQ(events.back()["finished"], false);
  EXPECT_EQ(events[1]["done"], 40);
}

TEST_F(JobsTest, BusyKeys) {
  EXPECT_FALSE(jobs.anyBusyBut("g1"));
  EXPECT_TRUE(jobs.begin("g1"));
  EXPECT_FALSE(jobs.begin("g1"));
  EXPECT_FALSE(jobs.anyBusyBut("g1"));
  EXPECT_TRUE(jobs.begin("upload:g1"));
  jobs.end("never-claimed");
  EXPECT_TRUE(jobs.anyBusyBut("g1"));
  jobs.end("upload:g1");
  EXPECT_FALSE(jobs.anyBusyBut("g1"));
  jobs.end("g1");
  EXPECT_TRUE(jobs.begin("g1"));

  // Of many simultaneous claims of one key exactly one wins.
  std::atomic<int> winners = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&] { winners += jobs.begin("race") ? 1 : 0; });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(winners, 1);
}

TEST_F(JobsTest, JobEndsWithOneFinishedEventWhileItsKeyIsStillHeld) {
  std::vector<bool> keyHeldAtFinish;
  shell.onEmit = [&](const Event& event) {
    if (!event.value.value("finished", false)) return;
    bool free = jobs.begin("upload:g2");
    if (free) jobs.end("upload:g2");
    keyHeldAtFinish.push_back(!free);
  };
  Job job{"upload:g2", "busy!", "upload g2",
          Task{.id = "g2", .kind = "upload", .phase = "", .platform = "win"}};

  std::atomic<bool> release = false;
  ASSERT_TRUE(jobs.start(job,
                         [&]() -> Status {
                           Progress progress(jobs, Task{.id = "g2",
                                                        .kind = "upload",
                                                        .phase = "send",
                                                        .platform = "win",
                                                        .total = 4});
                           progress.add(4);
                           while (!release) std::this_thread::sleep_for(1ms);
                           return fail("ส่งไม่สำเร็จ");
                         })
                  .has_value());
  // While it runs the key is held: a second job is refused with its message, nothing runs.
  bool ranSecond = false;
  auto second = jobs.start(job, [&]() -> Status {
    ranSecond = true;
    return {};
  });
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "busy!");

  ::testing::internal::CaptureStderr();
  release = true;
  json last = shell.waitFinished("g2");
  ASSERT_TRUE(waitKeyFree(jobs, "upload:g2"));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ranSecond);
  EXPECT_EQ(last, json::parse(R"({"id":"g2","kind":"upload","phase":"","platform":"win",
                                  "done":0,"total":0,"finished":true,"error":"ส่งไม่สำเร็จ"})"));
  EXPECT_NE(log.find("upload g2: ส่งไม่สำเร็จ"), std::string::npos) << log;
  auto events = shell.tasks("g2");
  ASSERT_EQ(events.size(), 2u);  // one counted, one last
  EXPECT_EQ(events[0]["phase"], "send");
  EXPECT_EQ(keyHeldAtFinish, std::vector<bool>{true});

  // A job that throws still ends with its finished event and frees its key.
  ASSERT_TRUE(jobs.start(job, []() -> Status { throw std::runtime_error("oops"); }));
  ASSERT_TRUE(waitKeyFree(jobs, "upload:g2"));
  events = shell.tasks("g2");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.back()["finished"], true);
  EXPECT_EQ(events.back()["error"], "internal error: oops");
}

// Putting an update in place begins with one step that checks the running jobs and closes
// the door to new ones, so nothing starts between the check and the quit.
TEST(Jobs, ClosingForAnUpdateIsOneStepWithTheBusyCheck) {
  const std::string busy = "รอให้โหลดหรืออัปโหลดเกมเสร็จก่อน แล้วค่อยอัปเดต";
  const std::string checking = "กำลังตรวจหาเวอร์ชันใหม่อยู่ รอสักครู่";
  struct Case {
    const char* held;  // a key held when the update starts; empty: none
    std::string error;
  };
  for (const Case& c :
       {Case{"g1", busy}, Case{"upload:g1", busy}, Case{"_update", checking}, Case{"", ""}}) {
    SCOPED_TRACE(c.held);
    Jobs jobs;
    if (*c.held) {
      ASSERT_TRUE(jobs.begin(c.held));
    }
    auto closed = jobs.closeFor("_update", busy, checking);
    EXPECT_EQ(closed ? "" : closed.error().message, c.error);
    if (!closed) {
      EXPECT_TRUE(jobs.begin("g2"));  // a refused update leaves jobs open
      continue;
    }
    // Closed: no job starts and no key is claimed until it opens again.
    bool ran = false;
    auto refused = jobs.start(Job{"g2", "busy", "job", Task{.id = "g2"}}, [&]() -> Status {
      ran = true;
      return {};
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kApplyingUpdate);
    EXPECT_FALSE(jobs.begin("g2"));
    EXPECT_FALSE(jobs.closeFor("_update", busy, checking));
    jobs.reopen("_update");
    EXPECT_TRUE(jobs.begin("g2"));
    EXPECT_TRUE(jobs.begin("_update"));
    EXPECT_FALSE(ran);
  }
}

// Jobs own their threads: shutting down asks a running job to stop and waits for its last
// event, and takes no job after.
TEST(Jobs, ShutdownStopsAndWaitsForRunningJobs) {
  std::atomic<int> finished = 0;
  Jobs jobs([&](std::string_view, const json& value) {
    if (value.value("finished", false)) finished++;
  });
  std::atomic<bool> running = false;
  ASSERT_TRUE(
      jobs.start(Job{"g1", "busy", "job", Task{.id = "g1"}}, [&](std::stop_token stop) -> Status {
        running = true;
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        return fail("stopped");
      }));
  while (!running) std::this_thread::sleep_for(1ms);
  ::testing::internal::CaptureStderr();
  jobs.shutdown();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(
      jobs.start(Job{"g2", "busy", "job", Task{.id = "g2"}}, []() -> Status { return {}; }));
}

TEST(Jobs, WithoutASinkJobsRunSilently) {
  Jobs silent;
  std::atomic<bool> ran = false;
  ASSERT_TRUE(
      silent.start(Job{"k", "busy", "job", Task{.id = "k", .kind = "upload"}}, [&]() -> Status {
        ran = true;
        return {};
      }));
  ASSERT_TRUE(waitKeyFree(silent, "k"));
  EXPECT_TRUE(ran);
}

// The speed is measured over the last five seconds: a burst of the network moves it a
// little, and the time left is what remains at that speed.
TEST_F(JobsTest, ProgressSpeedIsSmoothedAndGivesTheTimeLeft) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  Progress progress(jobs,
                    Task{.id = "g1", .kind = "install", .phase = "download", .total = 100'000'000},
                    [&] { return now; });
  progress.add(0);
  EXPECT_FALSE(shell.tasks("g1").back().contains("speed")) << "no speed before a second has passed";
  for (int step = 0; step < 60; step++) {  // 1 MB a second, in blocks every 100 ms
    now += 100ms;
    progress.add(100'000);
  }
  now += 200ms;
  progress.add(100'000);  // the sample that emits
  json steady = shell.tasks("g1").back();
  EXPECT_NEAR(steady["speed"].get<double>(), 1'000'000, 30'000);
  int64_t left = 100'000'000 - steady["done"].get<int64_t>();
  int64_t speed = steady["speed"].get<int64_t>();
  EXPECT_EQ(steady["seconds_left"], (left + speed - 1) / speed);

  // Five times the speed for half a second: the figure rises by less than half.
  for (int step = 0; step < 5; step++) {
    now += 100ms;
    progress.add(500'000);
  }
  now += 200ms;
  progress.add(0);
  json burst = shell.tasks("g1").back();
  EXPECT_GT(burst["speed"].get<double>(), 1'000'000);
  EXPECT_LT(burst["speed"].get<double>(), 1'500'000);
}

TEST(RateLimit, SpacesBlocksToTheRateAndTakesANewRateAtTheNextBlock) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  RateLimit limit([&] { return now; });
  EXPECT_EQ(limit.reserve(1'000'000), 0ns) << "no limit: no wait";
  limit.setRate(100'000);
  EXPECT_EQ(limit.reserve(10'000), 100ms);
  EXPECT_EQ(limit.reserve(10'000), 200ms) << "a block that came early waits for the one before";
  now += 200ms;
  limit.setRate(200'000);
  EXPECT_EQ(limit.reserve(10'000), 50ms);
  // A late wake is made up (the next block waits less) ...
  now += 300ms;  // 250 ms after the schedule
  EXPECT_EQ(limit.reserve(20'000), 0ns);
  EXPECT_EQ(limit.reserve(20'000), 0ns);
  EXPECT_EQ(limit.reserve(20'000), 50ms);
  // ... but an idle moment is no credit for a burst: at most a quarter of a second's worth.
  now += 10s;
  EXPECT_EQ(limit.reserve(50'000), 0ns);
  EXPECT_EQ(limit.reserve(20'000), 100ms);
  limit.setRate(0);
  EXPECT_EQ(limit.reserve(1'000'000), 0ns);

  // A wait ends early when the download is stopped.
  RateLimit real;
  real.setRate(1000);
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(real.take(1'000'000, stop.get_token()));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The download queue with stand-in downloads that each wait for the test to end them.
class DownloadQueueTest : public ::testing::Test {
 protected:
  // The jobs' threads call into the queue and this fixture: they end before either goes.
  ~DownloadQueueTest() override { jobs.shutdown(); }

  Status work(const std::string& id, std::stop_token stop) {
    std::unique_lock lock(mu);
    started.push_back(id);
    changed.notify_all();
    changed.wait(lock, stop, [&] { return outcomes.contains(id); });
    if (!outcomes.contains(id)) {
      Error paused;
      paused.message = "paused";
      paused.code = kPausedCode;
      return std::unexpected(paused);
    }
    Status outcome = outcomes[id];
    outcomes.erase(id);
    return outcome;
  }
  void end(const std::string& id, Status outcome = {}) {
    std::lock_guard lock(mu);
    outcomes[id] = outcome;
    changed.notify_all();
  }
  bool waitStarted(size_t count) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 30s, [&] { return started.size() >= count; });
  }
  std::vector<std::string> startedNow() {
    std::lock_guard lock(mu);
    return started;
  }
  static Job job(const std::string& id) {
    return Job{id, "busy " + id, "install " + id,
               Task{.id = id, .kind = "install", .phase = "download"}};
  }
  std::vector<std::string> lastSaved() {
    std::lock_guard lock(mu);
    return saved.empty() ? std::vector<std::string>{} : saved.back();
  }

  std::mutex mu;
  std::condition_variable_any changed;
  std::vector<std::string> started;
  std::map<std::string, Status> outcomes;
  std::vector<std::vector<std::string>> saved;
  std::vector<std::string> discarded;
  EventShell shell;
  Jobs jobs{[this](std::string_view name, const json& value) { shell.emit(name, value); }};
  DownloadQueue queue{
      jobs, [this](const std::string& id, std::stop_token stop) { return work(id, stop); },
      [this](const std::vector<std::string>& order) {
        std::lock_guard lock(mu);
        saved.push_back(order);
      },
      [](const std::string& id) {
        return std::pair<int64_t, int64_t>{id == "kept" ? 40 : 0, 100};
      },
      [this](const std::string& id) {
        std::lock_guard lock(mu);
        discarded.push_back(id);
      }};
};

TEST_F(DownloadQueueTest, OneAtATimeInOrderAndAFailureDoesNotStopTheLine) {
  ASSERT_TRUE(queue.add(job("first")));
  ASSERT_TRUE(queue.add(job("second")));
  ASSERT_TRUE(queue.add(job("third")));
  ASSERT_TRUE(waitStarted(1));
  EXPECT_EQ(shell.tasks("second").front()["phase"], "queued");
  EXPECT_EQ(lastSaved(), (std::vector<std::string>{"first", "second", "third"}));
  auto again = queue.add(job("second"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "busy second") << "a queued game holds its key";

  ASSERT_TRUE(queue.moveToTop("third"));
  EXPECT_EQ(lastSaved(), (std::vector<std::string>{"first", "third", "second"}));
  EXPECT_EQ(queue.describe()["running"], json::array({"first"}));

  ::testing::internal::CaptureStderr();
  end("first", fail("เน็ตหลุด"));
  ASSERT_TRUE(waitStarted(2));
  EXPECT_EQ(shell.waitFinished("first")["error"], "เน็ตหลุด");
  end("third");
  ASSERT_TRUE(waitStarted(3));
  end("second");
  EXPECT_FALSE(shell.waitFinished("second").is_null());
  ASSERT_TRUE(waitKeyFree(jobs, "second"));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(startedNow(), (std::vector<std::string>{"first", "third", "second"}));
  EXPECT_EQ(lastSaved(), std::vector<std::string>{});
}

TEST_F(DownloadQueueTest, CancelAndMoreAtOnce) {
  ASSERT_TRUE(queue.add(job("run-1")));
  ASSERT_TRUE(queue.add(job("kept")));
  ASSERT_TRUE(queue.add(job("wait-2")));
  ASSERT_TRUE(waitStarted(1));
  EXPECT_EQ(shell.tasks("kept").front()["done"], 40) << "a kept download shows how far it got";

  // A waiting one leaves the line at once, throws its bytes away and frees its key.
  ASSERT_TRUE(queue.cancel("kept"));
  json last = shell.waitFinished("kept");
  EXPECT_EQ(last["cancelled"], true);
  EXPECT_TRUE(waitKeyFree(jobs, "kept"));

  // A running one stops; the next one starts.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(queue.cancel("run-1"));
  EXPECT_EQ(shell.waitFinished("run-1")["cancelled"], true);
  ASSERT_TRUE(waitStarted(2));
  EXPECT_EQ(startedNow().back(), "wait-2");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(discarded, (std::vector<std::string>{"kept", "run-1"}));
  }

  // Two at once: the next waiting one starts as soon as the setting allows it.
  ASSERT_TRUE(queue.add(job("wait-3")));
  EXPECT_EQ(queue.describe()["running"], json::array({"wait-2"}));
  queue.setParallel(2);
  ASSERT_TRUE(waitStarted(3));
  EXPECT_EQ(queue.describe()["running"], json::array({"wait-2", "wait-3"}));
  end("wait-2");
  end("wait-3");
  ASSERT_TRUE(waitKeyFree(jobs, "wait-2"));
  ASSERT_TRUE(waitKeyFree(jobs, "wait-3"));
  (void)::testing::internal::GetCapturedStderr();

  // A waiting one paused leaves the line and says so in its last event.
  ASSERT_TRUE(queue.add(job("hold-1")));
  ASSERT_TRUE(queue.add(job("hold-2")));
  ASSERT_TRUE(queue.add(job("wait-4")));
  ASSERT_TRUE(waitStarted(5));
  ASSERT_TRUE(queue.pause("wait-4"));
  EXPECT_EQ(shell.waitFinished("wait-4")["paused"], true);
  EXPECT_TRUE(waitKeyFree(jobs, "wait-4"));
  EXPECT_EQ(startedNow().size(), 5u) << "it never ran";
  ::testing::internal::CaptureStderr();
  end("hold-1");
  end("hold-2");
  ASSERT_TRUE(waitKeyFree(jobs, "hold-1"));
  ASSERT_TRUE(waitKeyFree(jobs, "hold-2"));
  (void)::testing::internal::GetCapturedStderr();

  // Nothing queued or kept: a clear refusal.
  auto none = queue.cancel("nothing");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kNotQueued);
  EXPECT_FALSE(queue.moveToTop("nothing"));
}

// Closing the launcher stops the running download, and the saved order still holds it for
// the next start.
TEST_F(DownloadQueueTest, ClosingKeepsTheSavedOrder) {
  ASSERT_TRUE(queue.add(job("a-game")));
  ASSERT_TRUE(queue.add(job("b-game")));
  ASSERT_TRUE(waitStarted(1));
  ::testing::internal::CaptureStderr();
  jobs.shutdown();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lastSaved(), (std::vector<std::string>{"a-game", "b-game"}));
  EXPECT_EQ(startedNow(), std::vector<std::string>{"a-game"});
}

}  // namespace
}  // namespace zuvo
