// Jobs and progress: busy keys, events, the throttled counter and the shared job shape.

#include "core/jobs.h"

#include <algorithm>
#include <condition_variable>
#include <exception>

#include "base/log.h"

namespace zuvo {

namespace {
// Progress::add emits at most once per this gap, except the first add and the add that reaches the
// total.
constexpr std::chrono::milliseconds kProgressGap{150};
// Speed samples are kept at least this far apart, so a burst of small adds costs one deque entry.
constexpr std::chrono::milliseconds kSampleGap{200};
// Samples older than this are dropped, but always leaving one at or beyond it, so the speed is
// measured over about this window once a download has run that long.
constexpr std::chrono::seconds kSpeedWindow{5};
// How far the rate schedule may lag the clock and still be made up.
constexpr std::chrono::milliseconds kCatchUp{250};
}  // namespace

// Fields that are empty, false, zero or negative are left out; done, total and finished are always
// written.
void to_json(nlohmann::json& j, const Task& task) {
  j = nlohmann::json{{"id", task.id}, {"kind", task.kind}, {"phase", task.phase}};
  if (!task.platform.empty()) j["platform"] = task.platform;
  j["done"] = task.done;
  j["total"] = task.total;
  j["finished"] = task.finished;
  if (!task.error.empty()) j["error"] = task.error;
  if (!task.note.empty()) j["note"] = task.note;
  if (task.paused) j["paused"] = true;
  if (task.cancelled) j["cancelled"] = true;
  if (task.speed > 0) j["speed"] = task.speed;
  if (task.secondsLeft >= 0) j["seconds_left"] = task.secondsLeft;
}

Jobs::Jobs(EventSink sink) : sink_(std::move(sink)) {}

// Fails while closed, or while the key is held as true; an entry held as false is taken over and
// set to true.
bool Jobs::begin(const std::string& key) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  auto [where, added] = busy_.try_emplace(key, true);
  if (added) return true;
  if (where->second) return false;
  where->second = true;
  return true;
}

void Jobs::end(const std::string& key) {
  std::lock_guard lock(mu_);
  busy_.erase(key);
}

bool Jobs::anyBusyBut(const std::string& except) {
  std::lock_guard lock(mu_);
  for (const auto& [key, held] : busy_)
    if (held && key != except) return true;
  return false;
}

// Claims `own` and closes, so every later begin and start is refused until reopen; fails if
// already closed, if any other key is held, or if `own` itself is held.
Status Jobs::closeFor(const std::string& own, const std::string& busyMessage,
                      const std::string& ownBusyMessage) {
  std::lock_guard lock(mu_);
  if (closed_) return fail(kApplyingUpdate);
  for (const auto& [key, held] : busy_) {
    if (held && key != own) return fail(busyMessage);
  }
  if (auto found = busy_.find(own); found != busy_.end() && found->second)
    return fail(ownBusyMessage);
  busy_[own] = true;
  closed_ = true;
  return {};
}

void Jobs::reopen(const std::string& own) {
  std::lock_guard lock(mu_);
  closed_ = false;
  busy_.erase(own);
}

// Unlike shutdown, this only asks the job threads to stop and does not wait for them.
void Jobs::stopAll() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  threads_.requestStop();
}

void Jobs::shutdown() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  threads_.stopAndJoin();
}

void Jobs::emit(std::string_view name, const nlohmann::json& value) {
  if (sink_) sink_(name, value);
}

// The closed check comes first so a closing launcher reports kApplyingUpdate rather than the job's
// busy message; a key claimed here is released again if no thread starts.
Status Jobs::start(Job job, std::function<Status(std::stop_token)> work) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail(kApplyingUpdate);
  }
  if (!begin(job.key)) return fail(job.busyMessage);
  std::string key = job.key;
  auto started = startClaimed(std::move(job), std::move(work));
  if (!started) end(key);
  return started;
}

bool Jobs::closing() {
  std::lock_guard lock(mu_);
  return closed_;
}

Status Jobs::startClaimed(Job job, std::function<Status(std::stop_token)> work) {
  std::string key = job.key;
  // Each job has its own stop source, so stopJob can stop one job without stopping the others.
  auto own = std::make_shared<std::stop_source>();
  {
    std::lock_guard lock(mu_);
    // Stored before the thread starts, so stopJob reaches a job from its first moment.
    stops_[key] = own;
  }
  bool started = threads_.start(
      [this, own, job = std::move(job), work = std::move(work)](std::stop_token stop) mutable {
        Status result;
        {
          // The job stops when the launcher closes or when the person stops it.
          std::stop_callback closing(stop, [&own] { own->request_stop(); });
          try {
            result = work(own->get_token());
          } catch (const std::exception& e) {  // a job never leaves its key held
            result = fail(std::string("internal error: ") + e.what());
          }
        }
        // The last event always reports finished with zeroed counts; paused, cancelled or the
        // error message tell how it ended.
        Task last = job.last;
        last.done = 0;
        last.total = 0;
        last.finished = true;
        if (!result && result.error().code == kPausedCode) {
          logLine(job.logName + ": paused");
          last.paused = true;
        } else if (!result && result.error().code == kCancelledCode) {
          logLine(job.logName + ": cancelled");
          last.cancelled = true;
        } else if (!result) {
          logLine(job.logName + ": " + result.error().message);
          last.error = result.error().message;
        }
        {
          std::lock_guard lock(mu_);
          // Removed before the key is released, so a new job under the same key never has its stop
          // source erased by this one.
          stops_.erase(job.key);
        }
        emitTask(last);
        end(job.key);
      });
  // The key stays claimed here: start releases it, and pump leaves the entry waiting.
  if (!started) {  // no thread could be made, or the launcher is closing
    std::lock_guard lock(mu_);
    stops_.erase(key);
    return fail("start job: no thread");
  }
  return {};
}

// True for any entry in busy_, whether held as true or false.
bool Jobs::held(const std::string& key) {
  std::lock_guard lock(mu_);
  return busy_.contains(key);
}

bool Jobs::stopJob(const std::string& key) {
  std::lock_guard lock(mu_);
  auto found = stops_.find(key);
  if (found == stops_.end()) return false;
  found->second->request_stop();
  return true;
}

Progress::Progress(Jobs& jobs, Task task, Clock clock)
    : jobs_(jobs), task_(std::move(task)), clock_(std::move(clock)) {}

void Progress::add(int64_t bytes) {
  task_.done += bytes;
  auto now = clock_();
  measure(now);
  // With the 150 ms gap, adds at 0, 100 and 160 ms emit at 0 and 160 ms only.
  if (!last_ || now - *last_ > kProgressGap || task_.done == task_.total) {
    last_ = now;
    jobs_.emitTask(task_);
  }
}

void Progress::measure(Point now) {
  if (seen_.empty() || now - seen_.back().first >= kSampleGap) seen_.emplace_back(now, task_.done);
  while (seen_.size() > 1 && now - seen_[1].first >= kSpeedWindow) seen_.pop_front();
  // Span from the oldest kept sample to now, in seconds.
  auto span = std::chrono::duration<double>(now - seen_.front().first).count();
  // Less than a second says more about the network's bursts than about the speed.
  if (span < 1.0) return;
  // E.g. the front sample at 10,000,000 bytes and now 30,000,000 bytes 2 s later gives 10,000,000
  // bytes per second.
  task_.speed = static_cast<int64_t>(static_cast<double>(task_.done - seen_.front().second) / span);
  if (task_.total > 0 && task_.speed > 0) {
    int64_t left = std::max<int64_t>(0, task_.total - task_.done);
    // Rounded up: 25,000,000 bytes left at 10,000,000 per second gives 3 seconds, not 2.
    task_.secondsLeft = (left + task_.speed - 1) / task_.speed;
  } else {
    task_.secondsLeft = -1;
  }
}

void RateLimit::setRate(int64_t bytesPerSecond) {
  std::lock_guard lock(mu_);
  // Zero, or any negative value, means no limit.
  rate_ = std::max<int64_t>(0, bytesPerSecond);
}

int64_t RateLimit::rate() {
  std::lock_guard lock(mu_);
  return rate_;
}

std::chrono::nanoseconds RateLimit::reserve(int64_t bytes) {
  std::lock_guard lock(mu_);
  auto now = clock_();
  // With no limit the schedule follows the clock, so a limit set later starts from now.
  if (rate_ <= 0) {
    next_ = now;
    return {};
  }
  // A schedule a little behind is made up: a busy machine wakes the waits late, and without
  // the catch-up each late wake would be lost from the rate. Further behind (an idle moment,
  // no limit before) is no credit to burst with.
  if (next_ < now - kCatchUp) next_ = now - kCatchUp;
  // Each reservation pushes the schedule forward by bytes / rate seconds: 500,000 bytes at
  // 1,000,000 per second moves it 0.5 s, and that is the wait when the schedule was at now.
  next_ += std::chrono::nanoseconds(
      static_cast<int64_t>(static_cast<double>(bytes) * 1e9 / static_cast<double>(rate_)));
  return std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds::zero(), next_ - now);
}

bool RateLimit::take(int64_t bytes, std::stop_token stop) {
  auto wait = reserve(bytes);
  if (wait <= std::chrono::nanoseconds::zero()) return !stop.stop_requested();
  std::mutex mu;
  std::condition_variable_any woken;
  std::unique_lock lock(mu);
  // The predicate is never true, so this returns only when the wait runs out or a stop is
  // requested.
  woken.wait_for(lock, stop, wait, [] { return false; });
  return !stop.stop_requested();
}

DownloadQueue::DownloadQueue(Jobs& jobs, Work work, Save save, Kept kept, Discard discard)
    : jobs_(jobs),
      work_(std::move(work)),
      save_(std::move(save)),
      kept_(std::move(kept)),
      discard_(std::move(discard)) {}

Status DownloadQueue::add(Job job) {
  if (jobs_.closing()) return fail(kApplyingUpdate);
  // The key is claimed here, while the entry waits, so pump later starts it with startClaimed.
  if (!jobs_.begin(job.key)) return fail(job.busyMessage);
  std::lock_guard lock(mu_);
  Task waiting = job.last;
  waiting.phase = "queued";
  // The queued event shows the bytes already kept for this key.
  auto [done, total] = kept_(job.key);
  waiting.done = done;
  waiting.total = total;
  line_.push_back(Entry{std::move(job)});
  jobs_.emitTask(waiting);
  pump();
  return {};
}

int DownloadQueue::runningCount() const {
  int running = 0;
  for (const auto& entry : line_) running += entry.running ? 1 : 0;
  return running;
}

// Called with mu_ held; starts waiting entries in line order until parallel_ are running.
void DownloadQueue::pump() {
  for (auto& entry : line_) {
    if (runningCount() >= parallel_) break;
    if (entry.running) continue;
    std::string id = entry.job.key;
    // Runs on the job's thread without mu_, so it takes mu_ itself to read the cancelled flag.
    auto run = [this, id](std::stop_token stop) -> Status {
      Status result = work_(id, stop);
      bool cancelled = false;
      {
        std::lock_guard lock(mu_);
        for (const auto& other : line_)
          if (other.job.key == id) cancelled = other.cancelled;
      }
      // A download stopped for its cancel leaves nothing behind; one that got through to the
      // end first stays installed.
      if (cancelled && !result && result.error().code == kPausedCode) {
        // Cancel stops a running download through stopJob; when the work comes back with the
        // paused code, it is reported as cancelled and its bytes are discarded.
        discard_(id);
        Error error;
        error.message = "cancelled";
        error.code = kCancelledCode;
        result = std::unexpected(error);
      }
      // finished takes mu_, so the lock above must already be released here.
      finished(id);
      return result;
    };
    entry.running = true;
    if (!jobs_.startClaimed(entry.job, run)) {
      entry.running = false;  // the launcher is closing: it stays in the saved order
      break;
    }
  }
  changed();
}

void DownloadQueue::finished(const std::string& id) {
  // A download that the launcher's close stopped keeps its place for the next start.
  if (jobs_.closing()) return;
  // Removing the entry frees its slot; the pump then starts the next waiting one.
  std::lock_guard lock(mu_);
  std::erase_if(line_, [&](const Entry& entry) { return entry.job.key == id; });
  pump();
}

// Called with mu_ held; saves the order and emits the queue's state after every change.
void DownloadQueue::changed() {
  std::vector<std::string> order;
  for (const auto& entry : line_) order.push_back(entry.job.key);
  if (save_) save_(order);
  jobs_.emit("downloads", describeLocked());
}

nlohmann::json DownloadQueue::describeLocked() const {
  nlohmann::json order = nlohmann::json::array(), running = nlohmann::json::array();
  for (const auto& entry : line_) {
    order.push_back(entry.job.key);
    if (entry.running) running.push_back(entry.job.key);
  }
  return {{"order", order}, {"running", running}, {"parallel", parallel_}};
}

nlohmann::json DownloadQueue::describe() {
  std::lock_guard lock(mu_);
  return describeLocked();
}

Status DownloadQueue::moveToTop(const std::string& id) {
  std::lock_guard lock(mu_);
  auto found = std::find_if(line_.begin(), line_.end(),
                            [&](const Entry& entry) { return entry.job.key == id; });
  if (found == line_.end()) return fail(kNotQueued);
  if (found->running) return {};  // already loading: nothing comes before it
  // First of the waiting ones: the running downloads are not stopped for it.
  auto firstWaiting =
      std::find_if(line_.begin(), line_.end(), [](const Entry& entry) { return !entry.running; });
  // E.g. [A running, B, C, D] with D moved gives [A, D, B, C]; firstWaiting cannot be after found,
  // since found itself is waiting.
  std::rotate(firstWaiting, found, found + 1);
  changed();
  return {};
}

Status DownloadQueue::cancel(const std::string& id) {
  std::unique_lock lock(mu_);
  auto found = std::find_if(line_.begin(), line_.end(),
                            [&](const Entry& entry) { return entry.job.key == id; });
  if (found == line_.end()) {
    lock.unlock();
    // Not in the line: there is something to cancel only if bytes are kept. The key is claimed
    // while discarding, so no download of it starts at the same time.
    if (kept_(id).first <= 0) return fail(kNotQueued);
    if (!jobs_.begin(id)) return fail(kNotQueued);  // started again meanwhile
    discard_(id);
    jobs_.end(id);
    return {};
  }
  // The running entry stays in the line; its run lambda discards it and removes it when the work
  // stops.
  if (found->running) {
    found->cancelled = true;
    jobs_.stopJob(id);
    return {};
  }
  Task last = found->job.last;
  last.finished = true;
  last.cancelled = true;
  line_.erase(found);
  discard_(id);
  jobs_.emitTask(last);
  jobs_.end(id);
  changed();
  return {};
}

bool DownloadQueue::pause(const std::string& id) {
  std::lock_guard lock(mu_);
  auto found = std::find_if(line_.begin(), line_.end(),
                            [&](const Entry& entry) { return entry.job.key == id; });
  if (found == line_.end()) return false;
  // A running download is only stopped here; its kept bytes stay, and the job reports how it
  // ended.
  if (found->running) return jobs_.stopJob(id);
  Task last = found->job.last;
  last.finished = true;
  last.paused = true;
  line_.erase(found);
  jobs_.emitTask(last);
  jobs_.end(id);
  changed();
  return true;
}

void DownloadQueue::setParallel(int parallel) {
  std::lock_guard lock(mu_);
  // Lowering the count stops no running download; it only keeps pump from starting more.
  parallel_ = std::clamp(parallel, 1, 3);
  pump();
}

int DownloadQueue::parallel() {
  std::lock_guard lock(mu_);
  return parallel_;
}

}  // namespace zuvo
