#include "core/jobs.h"

#include <atomic>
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

}  // namespace
}  // namespace zuvo
