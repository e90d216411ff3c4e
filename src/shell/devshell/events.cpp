#include "shell/devshell/events.h"

namespace zuvo::devshell {

namespace {
// A page that stops reading loses its stream instead of growing memory without end; its
// EventSource reconnects on its own.
constexpr size_t kQueueLimit = 10000;

// The server-sent event message ("data: {...}\n\n") for one event.
std::string eventMessage(std::string_view name, const nlohmann::json& value) {
  nlohmann::json event = {{"name", name}, {"value", value}};
  // One line of JSON (dump never breaks lines); bad UTF-8 is replaced rather than thrown.
  return "data: " + event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
}

}  // namespace

Subscription::~Subscription() {
  hub_.leave(this);
}

std::optional<std::string> Subscription::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, wait, [this] { return ended_ || !queue_.empty(); });
  if (ended_) return std::nullopt;
  if (queue_.empty()) return std::string();
  std::string message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

bool Subscription::push(const std::string& message) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  if (queue_.size() >= kQueueLimit) {
    ended_ = true;
    queue_.clear();
  } else {
    queue_.push_back(message);
  }
  ready_.notify_all();
  return !ended_;
}

void Subscription::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  ready_.notify_all();
}

std::shared_ptr<Subscription> EventHub::subscribe() {
  std::shared_ptr<Subscription> subscription(new Subscription(*this));
  std::lock_guard lock(mutex_);
  if (closed_) {
    subscription->end();
  } else {
    subscribers_.insert(subscription.get());
  }
  return subscription;
}

size_t EventHub::publish(std::string_view name, const nlohmann::json& value) {
  std::string message = eventMessage(name, value);
  std::lock_guard lock(mutex_);
  size_t reached = 0;
  for (Subscription* subscriber : subscribers_) {
    if (subscriber->push(message)) reached++;
  }
  return reached;
}

void EventHub::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (Subscription* subscriber : subscribers_) subscriber->end();
}

void EventHub::leave(Subscription* subscription) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(subscription);
}

}  // namespace zuvo::devshell
