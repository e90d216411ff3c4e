#pragma once
// Progress of long jobs: the `task` record and event, the throttled byte counter, and the
// shape that every job shares (busy key, background thread, exactly one last event).

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/error.h"

namespace zuvo {

class App;

// One job's progress as the pages see it (event "task").
struct Task {
  std::string id{};        // a game id, or "_launcher"
  std::string kind{};      // "install" or "upload"
  std::string phase{};     // always sent, may be empty
  std::string platform{};  // uploads only; left out of the JSON when empty
  int64_t done = 0;
  int64_t total = 0;     // 0: phase not counted; -1: download of unknown length
  bool finished = false;
  std::string error{};     // left out of the JSON when empty
};

void to_json(nlohmann::json& j, const Task& task);

// Sends one "task" event (nothing without a window).
void emitTask(App& app, const Task& task);

// Counts the bytes of one phase and emits when more than 150 ms have passed since the last
// event, or when `done` reaches `total`. Used by one thread only; takes no lock.
class Progress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  Progress(App& app, Task task, Clock clock = std::chrono::steady_clock::now);
  void add(int64_t bytes);
  const Task& task() const { return t_; }

 private:
  App& a_;
  Task t_;
  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> last_;  // none: never emitted
};

inline constexpr std::chrono::milliseconds kProgressGap{150};

// A long job as a bound method starts it.
struct Job {
  std::string key;          // busy key, claimed here and freed after the last event
  std::string busyMessage;  // the failure when the key is already held
  std::string logName;      // "install <id>": the log line is "<logName>: <failure>"
  Task last;                // id, kind, platform and phase of the last event
};

// Claims the key (failing with busyMessage when held), runs `work` on a background thread
// and returns at once. The thread then emits exactly one finished event (with the failure's
// text in `error`, logged too) and frees the key after it. The App must outlive the thread;
// once the key is free the thread no longer touches it.
Status startJob(App& app, Job job, std::function<Status()> work);

}  // namespace zuvo
