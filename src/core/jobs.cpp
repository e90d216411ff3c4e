// Jobs and progress: busy keys, events, the throttled counter and the shared job shape.

#include "core/jobs.h"

#include <exception>

#include "base/log.h"

namespace zuvo {

namespace {
constexpr std::chrono::milliseconds kProgressGap{150};
}  // namespace

void to_json(nlohmann::json& j, const Task& task) {
  j = nlohmann::json{{"id", task.id}, {"kind", task.kind}, {"phase", task.phase}};
  if (!task.platform.empty()) j["platform"] = task.platform;
  j["done"] = task.done;
  j["total"] = task.total;
  j["finished"] = task.finished;
  if (!task.error.empty()) j["error"] = task.error;
  if (!task.note.empty()) j["note"] = task.note;
  if (task.paused) j["paused"] = true;
}

Jobs::Jobs(EventSink sink) : sink_(std::move(sink)) {}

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

Status Jobs::start(Job job, std::function<Status(std::stop_token)> work) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail(kApplyingUpdate);
  }
  if (!begin(job.key)) return fail(job.busyMessage);
  std::string key = job.key;
  auto own = std::make_shared<std::stop_source>();
  {
    std::lock_guard lock(mu_);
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
        Task last = job.last;
        last.done = 0;
        last.total = 0;
        last.finished = true;
        if (!result && result.error().code == kPausedCode) {
          logLine(job.logName + ": paused");
          last.paused = true;
        } else if (!result) {
          logLine(job.logName + ": " + result.error().message);
          last.error = result.error().message;
        }
        {
          std::lock_guard lock(mu_);
          stops_.erase(job.key);
        }
        emitTask(last);
        end(job.key);
      });
  if (!started) {  // no thread could be made, or the launcher is closing
    {
      std::lock_guard lock(mu_);
      stops_.erase(key);
    }
    end(key);
    return fail("start job: no thread");
  }
  return {};
}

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
  if (!last_ || now - *last_ > kProgressGap || task_.done == task_.total) {
    last_ = now;
    jobs_.emitTask(task_);
  }
}

}  // namespace zuvo
