#pragma once
// The devshell's event stream: every connected page holds one subscription and receives
// each emitted event as one server-sent event message.
//
// Threads: every operation may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zuvo::devshell {

class EventHub;

// One page's queue of event messages. Leaves the hub when destroyed.
class Subscription {
 public:
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Waits up to `wait` for the next message: its text, empty text when the wait ran out,
  // nothing once the hub has closed or dropped this subscription.
  std::optional<std::string> next(std::chrono::milliseconds wait);

 private:
  friend class EventHub;
  explicit Subscription(EventHub& hub) : hub_(hub) {}
  // Queues a message; false (and the subscription ends) when the page fell too far behind.
  bool push(const std::string& message);
  void end();

  EventHub& hub_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  bool ended_ = false;
};

class EventHub {
 public:
  std::shared_ptr<Subscription> subscribe();
  // Queues {"name", "value"} for every subscriber; returns how many it reached.
  size_t publish(std::string_view name, const nlohmann::json& value);
  // Ends every subscription, now and later, so that streams finish.
  void close();

 private:
  friend class Subscription;
  void leave(Subscription* subscription);

  std::mutex mutex_;
  std::set<Subscription*> subscribers_;
  bool closed_ = false;
};

}  // namespace zuvo::devshell
