#pragma once
// Threads with an owner: each runs one piece of work with a stop token; the owner asks them
// to stop and joins them when it ends, so no work outlives what it uses.
//
// Threads: start and stopAndJoin may be called from any thread, but never from one of the
// owned threads' own work (it would wait for itself).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace zuvo {

class OwnedThreads {
 public:
  OwnedThreads() = default;
  ~OwnedThreads() { stopAndJoin(); }
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;

  // Runs the work on a thread of its own. False, without running it, once stopping has begun
  // or when no thread can be made.
  bool start(std::function<void(std::stop_token)> work);
  // Takes no more work and asks every running thread to stop, without waiting.
  void requestStop();
  // Takes no more work, asks every running thread to stop and waits for all of them.
  void stopAndJoin();

 private:
  std::mutex mu_;
  bool stopping_ = false;
  uint64_t next_ = 0;
  std::map<uint64_t, std::jthread> running_;
  std::vector<uint64_t> finished_;  // threads whose work has ended, joined at the next start
};

}  // namespace zuvo
