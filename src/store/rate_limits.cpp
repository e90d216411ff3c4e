#include "store/rate_limits.h"

namespace zuvo::store {

using Clock = std::chrono::steady_clock;

CountWindow::Count* CountWindow::current(const std::string& key, Clock::time_point now) {
  auto found = counts_.find(key);
  if (found != counts_.end()) {
    if (now - found->second.started < window_) return &found->second;
    found->second = Count{0, now};
    return &found->second;
  }
  if (counts_.size() >= mostKeys) {
    std::erase_if(counts_, [&](const auto& entry) { return now - entry.second.started >= window_; });
    if (counts_.size() >= mostKeys) return nullptr;
  }
  return &counts_.emplace(key, Count{0, now}).first->second;
}

bool CountWindow::reached(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(key);
  return found != counts_.end() && Clock::now() - found->second.started < window_ &&
         found->second.events >= limit_;
}

void CountWindow::add(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (Count* count = current(key, Clock::now())) count->events++;
}

bool CountWindow::reachedOrAdd(const std::string& key) {
  std::lock_guard lock(mutex_);
  Count* count = current(key, Clock::now());
  if (!count) return false;
  if (count->events >= limit_) return true;
  count->events++;
  return false;
}

void CountWindow::clear(const std::string& key) {
  std::lock_guard lock(mutex_);
  counts_.erase(key);
}

CountWindow& failedLoginsByAccount() {
  static CountWindow window(10, std::chrono::minutes(15));
  return window;
}

CountWindow& failedLoginsByPeer() {
  static CountWindow window(30, std::chrono::minutes(15));
  return window;
}

CountWindow& signInStartsByPeer() {
  static CountWindow window(600, std::chrono::minutes(10));
  return window;
}

}  // namespace zuvo::store
