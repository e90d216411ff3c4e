#pragma once
// Long jobs: busy keys, the events they send to the pages, the `task` record and its
// throttled byte counter, and the shape that every job shares (busy key, background thread,
// exactly one last event).
//
// Threads: Jobs may be used from any thread; its lock guards only the busy keys and is never
// held while an event is sent. It owns its jobs' threads: shutdown (or its destruction) asks
// them to stop and waits for them.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/threads.h"

namespace zuvo {

// Where events go: the window's pages, or nowhere (the command line).
using EventSink = std::function<void(std::string_view name, const nlohmann::json& value)>;

// One job's progress as the pages see it (event "task").
struct Task {
  std::string id{};        // a game id, or "_launcher"
  std::string kind{};      // "install" or "upload"
  std::string phase{};     // always sent, may be empty
  std::string platform{};  // uploads only; left out of the JSON when empty
  int64_t done = 0;
  int64_t total = 0;  // 0: phase not counted; -1: download of unknown length
  bool finished = false;
  std::string error{};  // left out of the JSON when empty
  std::string note{};   // a line for the person (a download waiting to retry); left out when empty
  bool paused = false;  // on the last event of a job the person paused; left out when false
  bool cancelled = false;  // on the last event of a download the person cancelled
  // Counted downloads: bytes a second over the last few seconds, and the seconds left at
  // that pace; both left out while unknown (0 and -1).
  int64_t speed = 0;
  int64_t secondsLeft = -1;
};

// The failure code of a job that ended because the person paused it: its last event says
// `paused` instead of carrying an error.
inline constexpr const char* kPausedCode = "paused";
// The same for a download the person cancelled: its last event says `cancelled`.
inline constexpr const char* kCancelledCode = "cancelled";

void to_json(nlohmann::json& j, const Task& task);

// A long job as a bound method starts it.
struct Job {
  std::string key;          // busy key, claimed here and freed after the last event
  std::string busyMessage;  // the failure when the key is already held
  std::string logName;      // "install <id>": the log line is "<logName>: <failure>"
  Task last;                // id, kind, platform and phase of the last event
};

// The failure of a job asked for while the launcher is putting an update in place.
// A queue operation on a game that is not downloading, waiting or paused.
inline constexpr const char* kNotQueued = "เกมนี้ไม่ได้อยู่ในรายการดาวน์โหลด";

inline constexpr const char* kApplyingUpdate = "กำลังอัปเดต Zuvo รอสักครู่";

class Jobs {
 public:
  explicit Jobs(EventSink sink = nullptr);
  ~Jobs() { shutdown(); }
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // Claims a busy key; false when it is already held, or when no job is taken any more.
  bool begin(const std::string& key);
  void end(const std::string& key);
  // True when the key is held (a look, not a claim).
  bool held(const std::string& key);
  // True when a key other than `except` is held.
  bool anyBusyBut(const std::string& except);

  // In one step under the lock: fails with `busyMessage` when any key other than `own` is
  // held and with `ownBusyMessage` when `own` is; otherwise claims `own` and takes no new job
  // (begin fails, start fails with kApplyingUpdate) until reopen. Putting an update in
  // place and quitting start with this, so no job begins between the check and the quit.
  Status closeFor(const std::string& own, const std::string& busyMessage,
                  const std::string& ownBusyMessage);
  // Takes jobs again and frees `own` (the update could not be put in place).
  void reopen(const std::string& own);
  // Takes no more jobs and asks the running ones to stop, without waiting.
  void stopAll();
  // Takes no more jobs, asks the running ones to stop and waits for their last events.
  void shutdown();

  void emit(std::string_view name, const nlohmann::json& value);
  void emitTask(const Task& task) { emit("task", nlohmann::json(task)); }

  // Claims the key (failing with busyMessage when held), runs `work` on a thread that Jobs
  // owns and returns at once. The thread then emits exactly one finished event (with the
  // failure's text in `error`, logged too) and frees the key after it. The work's stop
  // token is set when the launcher is closing; a transfer given it ends early.
  Status start(Job job, std::function<Status(std::stop_token)> work);
  // The same for a key the caller already claimed with begin (a queued download); on
  // failure the key stays the caller's.
  Status startClaimed(Job job, std::function<Status(std::stop_token)> work);
  // True once no new job is taken (the launcher closes, or an update is being put in place).
  bool closing();
  // Asks the running job under this key to stop (the person paused it); false when none runs.
  bool stopJob(const std::string& key);
  // The same for work that has nothing to stop early.
  Status start(Job job, std::function<Status()> work) {
    return start(std::move(job), [work = std::move(work)](std::stop_token) { return work(); });
  }

 private:
  EventSink sink_;
  std::mutex mu_;
  std::map<std::string, bool> busy_;
  std::map<std::string, std::shared_ptr<std::stop_source>> stops_;  // of running jobs, by key
  bool closed_ = false;   // no new job: an update is being put in place, or the launcher ends
  OwnedThreads threads_;  // last: its threads use the members above until joined
};

// Counts the bytes of one phase and emits when more than 150 ms have passed since the last
// event, or when `done` reaches `total`. Used by one thread only; takes no lock.
// Each event carries the speed over the last five seconds and the time left at it, so the
// figures the person reads move smoothly instead of with every burst of the network.
class Progress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  Progress(Jobs& jobs, Task task, Clock clock = std::chrono::steady_clock::now);
  void add(int64_t bytes);

 private:
  using Point = std::chrono::steady_clock::time_point;
  void measure(Point now);

  Jobs& jobs_;
  Task task_;
  Clock clock_;
  std::optional<Point> last_;                   // none: never emitted
  std::deque<std::pair<Point, int64_t>> seen_;  // (when, done), a few a second, 5 s back
};

// Holds all game downloads together to a rate in bytes a second (0: no limit). The rate may
// change while downloads run: the next block already goes at the new one.
//
// Threads: any; one lock guards the schedule, and no wait holds it.
class RateLimit {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit RateLimit(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  void setRate(int64_t bytesPerSecond);
  int64_t rate();
  // How long to wait before `bytes` more may pass; the bytes are counted as sent.
  std::chrono::nanoseconds reserve(int64_t bytes);
  // reserve, then waits that long; false when `stop` was set meanwhile.
  bool take(int64_t bytes, std::stop_token stop);

 private:
  Clock clock_;
  std::mutex mu_;
  int64_t rate_ = 0;
  std::chrono::steady_clock::time_point next_{};  // when the bytes counted so far have passed
};

// The game downloads in one line: a download waits at the end and starts when one of the
// `parallel` places is free, in order. Each queued game holds its busy key from the moment it
// joins, so nothing else (an uninstall) takes the game meanwhile. Every change of the order
// is handed to `save` and announced to the pages (event "downloads").
//
// Threads: any. One lock guards the line; the order is saved and announced under it, so
// saves land in the order the changes were made (the state file's lock and the event sink
// never call back here).
class DownloadQueue {
 public:
  using Work = std::function<Status(const std::string& id, std::stop_token)>;
  using Save = std::function<void(const std::vector<std::string>& order)>;
  // What the pages see of a queued download before it starts (bytes kept from before).
  using Kept = std::function<std::pair<int64_t, int64_t>(const std::string& id)>;
  // What a cancelled download leaves goes through `discard`.
  using Discard = std::function<void(const std::string& id)>;

  DownloadQueue(Jobs& jobs, Work work, Save save, Kept kept, Discard discard);

  // Claims the job's key (failing with its busy message), puts it at the end of the line
  // with a first event (phase "queued") and starts what may start.
  Status add(Job job);
  Status moveToTop(const std::string& id);
  // A running download stops (its last event says cancelled) and leaves nothing; a waiting
  // one leaves the line; a paused one (only its kept file) is discarded.
  Status cancel(const std::string& id);
  // A running download stops keeping its bytes (its last event says paused); a waiting one
  // leaves the line the same way. False when the game is neither.
  bool pause(const std::string& id);
  void setParallel(int parallel);
  int parallel();
  // {"order": [ids], "running": [ids], "parallel": n}
  nlohmann::json describe();

 private:
  struct Entry {
    Job job;
    bool running = false;
    bool cancelled = false;
  };
  // Caller holds mu_: starts waiting entries while places are free, then saves and announces.
  void pump();
  void changed();  // caller holds mu_
  nlohmann::json describeLocked() const;
  void finished(const std::string& id);
  int runningCount() const;  // caller holds mu_

  Jobs& jobs_;
  Work work_;
  Save save_;
  Kept kept_;
  Discard discard_;
  std::mutex mu_;
  std::vector<Entry> line_;
  int parallel_ = 1;
};

}  // namespace zuvo
