#pragma once
// What the listener and its connections share: the limits, the counts of open connections
// and large bodies, and the worker pools. Internal to the HTTP server's files.

// Before boost/asio.hpp, which uses std::exchange without including it.
#include <utility>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/http/server.h"

namespace zuvo::store {

namespace http_detail {

// A fixed set of threads taking jobs from a bounded queue. A job that waited longer than
// `longestWait` is told so and answers at once instead of doing its work, so a burst is
// answered within a bounded time however slow the work has become.
class WorkerPool {
 public:
  using Job = std::function<void(bool late)>;
  WorkerPool(unsigned threads, size_t queueLimit, std::chrono::seconds longestWait)
      : limit_(queueLimit), longestWait_(longestWait) {
    for (unsigned i = 0; i < threads; i++) threads_.emplace_back([this] { work(); });
  }
  ~WorkerPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  // False when the queue is full.
  bool post(Job job) {
    {
      std::lock_guard lock(mutex_);
      if (jobs_.size() >= limit_) return false;
      jobs_.push_back({std::move(job), std::chrono::steady_clock::now()});
    }
    ready_.notify_one();
    return true;
  }

 private:
  struct Queued {
    Job job;
    std::chrono::steady_clock::time_point since;
  };

  void work() {
    while (true) {
      Queued next;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        next = std::move(jobs_.front());
        jobs_.pop_front();
      }
      next.job(std::chrono::steady_clock::now() - next.since > longestWait_);
    }
  }

  size_t limit_;
  std::chrono::seconds longestWait_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Queued> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class Connection;
// Starts serving an admitted connection.
std::shared_ptr<Connection> startConnection(HttpServer::Impl& server,
                                            boost::asio::ip::tcp::socket socket, std::string peer);
// At stop: a connection waiting for a request is closed now; a busy one after its answer.
void closeIfIdle(const std::shared_ptr<Connection>& connection);

}  // namespace http_detail

class HttpServer::Impl {
 public:
  Impl(const Router& router, ServerLimits limits)
      : router(router),
        limits(limits),
        acceptor(io),
        workers(limits.workers, limits.workerQueue, limits.longestWait),
        passwordWorkers(limits.passwordWorkers, limits.passwordQueue, limits.longestPasswordWait),
        quickWorkers(limits.quickWorkers, limits.quickQueue, limits.longestWait) {}

  void accept();
  // Counts a connection in; false when the server or this peer has too many.
  bool admit(const std::string& peer);
  void leave(const std::string& peer);
  bool reserveBody(size_t bytes) {
    size_t held = largeBodies.load();
    do {
      if (held + bytes > limits.largeBodyBudget) return false;
    } while (!largeBodies.compare_exchange_weak(held, held + bytes));
    return true;
  }
  void releaseBody(size_t bytes) { largeBodies -= bytes; }

  const Router& router;
  ServerLimits limits;
  // What a connection counts itself out of when it goes. Declared before `io`, so it outlives
  // the connections that `io` still holds in handlers it never ran and destroys last.
  std::atomic<bool> stopping{false};
  std::atomic<size_t> largeBodies{0};
  std::atomic<unsigned> streams{0};  // streamed bodies being received (each holds a worker)
  std::mutex connectionsMutex;
  size_t connections = 0;
  std::map<std::string, size_t> perPeer;
  std::list<std::weak_ptr<http_detail::Connection>> sessions;  // for closing idle ones at stop
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor;
  http_detail::WorkerPool workers;
  http_detail::WorkerPool passwordWorkers;
  http_detail::WorkerPool quickWorkers;
};

}  // namespace zuvo::store
