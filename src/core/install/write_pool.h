#pragma once
// A few threads that write archive entries while the extraction's own thread goes on
// deciding the next ones. The deciding thread makes every folder, link and file itself, in
// archive order; the pool only fills files already open, so no check ever waits on a write.
//
// Threads: submit, waitFor, fail and finish are called from the one deciding thread; the
// writes run on the pool's threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zuvo {

class WritePool {
 public:
  // A write, told which of the pool's threads runs it (each has its own archive reader).
  using Write = std::function<Status(size_t thread)>;

  // `threads` at least 1 (when the system starts none, submit writes in place). At most
  // twice as many writes wait as there are threads, so memory stays bounded whatever the
  // archive holds.
  explicit WritePool(size_t threads);
  ~WritePool();
  WritePool(const WritePool&) = delete;
  WritePool& operator=(const WritePool&) = delete;

  // Blocks until no write under `key` is queued or running.
  void waitFor(const std::string& key);
  // Queues the write of the entry at `order` (its place in the archive) under `key`, blocking
  // while the queue is full. False, with nothing queued, once any write has failed: the
  // caller stops deciding and calls finish.
  bool submit(size_t order, std::string key, Write write);
  // Records the deciding thread's own failure at `order`.
  void fail(size_t order, Error error);
  // Lets the queued writes before the earliest failure finish, stops the threads and gives
  // that failure (the one a one-by-one extraction would meet first), if any.
  Status finish();

 private:
  struct Job {
    size_t order = 0;
    std::string key;
    Write write;
  };
  void work(size_t thread);
  void record(size_t order, Error error);  // with mutex_ held

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::multiset<std::string> pending_;               // keys of the queued and running writes
  std::optional<std::pair<size_t, Error>> failure_;  // the earliest one
  bool closed_ = false;
  size_t limit_;
  std::vector<std::thread> threads_;
};

}  // namespace zuvo
