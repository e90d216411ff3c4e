// Tasks and progress: busy keys, the throttled counter and the shared job shape.

#include "core/tasks.h"

#include <exception>
#include <thread>

#include "base/log.h"
#include "core/app.h"

namespace zuvo {

void to_json(nlohmann::json& j, const Task& task) {
  j = nlohmann::json{{"id", task.id}, {"kind", task.kind}, {"phase", task.phase}};
  if (!task.platform.empty()) j["platform"] = task.platform;
  j["done"] = task.done;
  j["total"] = task.total;
  j["finished"] = task.finished;
  if (!task.error.empty()) j["error"] = task.error;
}

void emitTask(App& app, const Task& task) { app.emit("task", nlohmann::json(task)); }

// Claims the key: false only when an entry exists and is true; a new key, or one stored as false,
// is set to true and counts as claimed.
bool App::begin(const std::string& key) {
  std::lock_guard lock(mu);
  auto [where, added] = busy.try_emplace(key, true);
  if (added) return true;
  if (where->second) return false;
  where->second = true;
  return true;
}

void App::end(const std::string& key) {
  std::lock_guard lock(mu);
  busy.erase(key);
}

Progress::Progress(App& app, Task task, Clock clock)
    : a_(app), t_(std::move(task)), clock_(std::move(clock)) {}

void Progress::add(int64_t bytes) {
  t_.done += bytes;
  auto now = clock_();
  // Emits the first add, then only after more than kProgressGap, or when done reaches total.
  // Example: adds at 0, 100 and 200 ms emit at 0 and 200.
  if (!last_ || now - *last_ > kProgressGap || t_.done == t_.total) {
    last_ = now;
    emitTask(a_, t_);
  }
}

Status startJob(App& app, Job job, std::function<Status()> work) {
  if (!app.begin(job.key)) return fail(job.busyMessage);
  // Copied before `job` is moved into the thread, because the catch below must still free the key.
  std::string key = job.key;
  try {
    std::thread([&app, job = std::move(job), work = std::move(work)]() mutable {
      Status result;
      try {
        result = work();
      } catch (const std::exception& e) {  // a job never leaves its key held
        result = fail(std::string("internal error: ") + e.what());
      }
      Task last = job.last;
      // The final event carries no counts, only finished and any error.
      last.done = 0;
      last.total = 0;
      last.finished = true;
      if (!result) {
        logLine(job.logName + ": " + result.error().message);
        last.error = result.error().message;
      }
      emitTask(app, last);
      // Freed after the last event, so a new job on this key cannot emit before it.
      app.end(job.key);
    }).detach();
  } catch (const std::system_error& e) {  // no thread could be made
    app.end(key);
    return fail(std::string("start job: ") + e.what());
  }
  return {};
}

}  // namespace zuvo
