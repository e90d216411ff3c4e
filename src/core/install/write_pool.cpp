// The extraction's writing threads.

#include "core/install/write_pool.h"

#include <system_error>

namespace zuvo {

WritePool::WritePool(size_t threads) : limit_(2 * threads) {
  threads_.reserve(threads);
  try {
    for (size_t i = 0; i < threads; i++) threads_.emplace_back([this, i] { work(i); });
  } catch (const std::system_error&) {
    // The system lends no more threads: those started do the work, or else submit does.
  }
}

WritePool::~WritePool() {
  (void)finish();
}

void WritePool::waitFor(const std::string& key) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !pending_.contains(key); });
}

bool WritePool::submit(size_t order, std::string key, Write write) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || queue_.size() < limit_; });
  if (failure_) return false;
  if (threads_.empty()) {
    lock.unlock();
    Status written = write(0);
    write = nullptr;
    if (!written) fail(order, std::move(written.error()));
    return true;
  }
  pending_.insert(key);
  queue_.push_back({order, std::move(key), std::move(write)});
  changed_.notify_all();
  return true;
}

void WritePool::record(size_t order, Error error) {
  if (!failure_ || order < failure_->first) failure_.emplace(order, std::move(error));
}

void WritePool::fail(size_t order, Error error) {
  std::lock_guard lock(mutex_);
  record(order, std::move(error));
  changed_.notify_all();
}

Status WritePool::finish() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(failure_->second);
  return {};
}

void WritePool::work(size_t thread) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closed and drained
    Job job = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();  // room in the queue
    // Writes after a failure are dropped: the extraction fails with the earliest one and its
    // caller removes the folder; those before it still run, as one of them may fail first.
    bool dropped = failure_ && job.order > failure_->first;
    if (!dropped) {
      lock.unlock();
      Status written = job.write(thread);
      job.write = nullptr;  // closes its file before the key is free
      lock.lock();
      if (!written) record(job.order, std::move(written.error()));
    }
    pending_.erase(pending_.find(job.key));
    changed_.notify_all();
  }
}

}  // namespace zuvo
