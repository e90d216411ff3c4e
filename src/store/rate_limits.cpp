#include "store/rate_limits.h"

#include <algorithm>

#include "store/failures.h"

namespace zuvo::store {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

void CountWindow::clear(const std::string& key) {
  std::lock_guard lock(mutex_);
  counts_.erase(key);
}

bool TokenBucket::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  Clock::time_point now = Clock::now();
  auto refilled = [&](const Bucket& bucket) {
    double gained = std::chrono::duration<double>(now - bucket.updated) /
                    std::chrono::duration<double>(refill_);
    return std::min(capacity_, bucket.tokens + gained);
  };
  auto found = buckets_.find(key);
  if (found == buckets_.end()) {
    if (buckets_.size() >= mostKeys) {
      std::erase_if(buckets_, [&](const auto& entry) { return refilled(entry.second) >= capacity_; });
      if (buckets_.size() >= mostKeys) return false;
    }
    found = buckets_.emplace(key, Bucket{capacity_, now}).first;
  }
  Bucket& bucket = found->second;
  bucket.tokens = refilled(bucket);
  bucket.updated = now;
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

namespace {

constexpr auto failureWindow = std::chrono::minutes(15);

// One account from one address: the guesser's own lock.
CountWindow& failuresByAccountAndPeer() {
  static CountWindow window(10, failureWindow);
  return window;
}
// One address across accounts, sized for many people behind it.
CountWindow& failuresByPeer() {
  static CountWindow window(100, failureWindow);
  return window;
}
// One account from everywhere: past this, its checks are slowed down, not refused outright.
CountWindow& failuresByAccount() {
  static CountWindow window(10, failureWindow);
  return window;
}
// While an account is slowed down, one check every two seconds, whoever asks.
TokenBucket& slowedChecks() {
  static TokenBucket bucket(1, 2s);
  return bucket;
}

std::string pairKey(const std::string& email, const std::string& peer) { return email + "\n" + peer; }

}  // namespace

namespace passwords {

std::optional<Error> refusal(const std::string& email, const std::string& peer, bool take) {
  if (failuresByAccountAndPeer().reached(pairKey(email, peer)) || failuresByPeer().reached(peer)) {
    return tooManyTries().error();
  }
  if (failuresByAccount().reached(email) && take && !slowedChecks().take(email)) {
    return fail(429, "slow_down", "มีการลองรหัสผ่านของบัญชีนี้หลายครั้ง รอสักครู่แล้วลองใหม่").error();
  }
  return std::nullopt;
}

void failed(const std::string& email, const std::string& peer) {
  failuresByAccountAndPeer().add(pairKey(email, peer));
  failuresByPeer().add(peer);
  failuresByAccount().add(email);
}

void passed(const std::string& email, const std::string& peer) {
  failuresByAccountAndPeer().clear(pairKey(email, peer));
}

}  // namespace passwords

bool signInStartAllowed(const std::string& peer) {
  // A burst of 120, then one a second: a flood from one address costs the others behind it
  // a moment, not ten minutes.
  static TokenBucket starts(120, 1s);
  return starts.take(peer);
}

}  // namespace zuvo::store
