// Threads with an owner.

#include "core/threads.h"

#include <system_error>

namespace zuvo {

bool OwnedThreads::start(std::function<void(std::stop_token)> work) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  // Threads that have ended only need their join; none of them takes the lock again.
  for (uint64_t id : finished_) running_.erase(id);
  finished_.clear();
  uint64_t id = next_++;
  try {
    running_.emplace(id, std::jthread([this, id, work = std::move(work)](std::stop_token stop) {
                       work(stop);
                       std::lock_guard done(mu_);
                       finished_.push_back(id);
                     }));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void OwnedThreads::requestStop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  for (auto& [id, thread] : running_) thread.request_stop();
}

void OwnedThreads::stopAndJoin() {
  std::map<uint64_t, std::jthread> running;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    running.swap(running_);
    finished_.clear();
  }
  for (auto& [id, thread] : running) thread.request_stop();
  running.clear();  // joins each
}

}  // namespace zuvo
