#pragma once
// Hands a request body from its connection to the worker running the route, a block at a
// time, holding at most a few blocks: the socket is read only as fast as the route puts the
// body away, so a body of any size costs the server a bounded amount of memory.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace zuvo::store::http_detail {

class BodyChannel {
 public:
  // `resume` is called (from the worker's thread) when a full channel has room again.
  BodyChannel(size_t mostBlocks, std::function<void()> resume)
      : most_(mostBlocks), resume_(std::move(resume)) {}

  // Connection side. Gives false when the channel is now full: read no more until `resume`.
  bool push(std::vector<char> block) {
    bool full = false;
    {
      std::lock_guard lock(mutex_);
      if (abandoned_) return true;  // the route stopped reading; what still comes is dropped
      blocks_.push_back(std::move(block));
      full = waiting_ = blocks_.size() >= most_;
    }
    ready_.notify_one();
    return !full;
  }
  // The body ended: whole (`complete`), or cut short by the peer, a deadline or a limit.
  void end(bool complete) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      complete_ = complete;
    }
    ready_.notify_one();
  }

  // Worker side: hands every block to `receive` until the body ends; false when the body was
  // cut short or `receive` asked to stop (the rest is then dropped).
  bool read(const std::function<bool(const char*, size_t)>& receive) {
    while (true) {
      std::vector<char> block;
      bool wake = false;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return ended_ || !blocks_.empty(); });
        if (blocks_.empty()) return complete_;
        block = std::move(blocks_.front());
        blocks_.pop_front();
        wake = waiting_;
        waiting_ = false;
      }
      if (wake) resume_();
      if (!receive(block.data(), block.size())) {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        blocks_.clear();
        return false;
      }
    }
  }

 private:
  size_t most_;
  std::function<void()> resume_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::vector<char>> blocks_;
  bool waiting_ = false;
  bool ended_ = false;
  bool complete_ = false;
  bool abandoned_ = false;
};

}  // namespace zuvo::store::http_detail
