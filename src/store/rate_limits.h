#pragma once
// Counters over a time window, kept in memory: failed password checks per account and per
// peer, sign-in starts per peer. A restart forgets them, which only gives a guesser a fresh
// window; it never locks anyone out for longer.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zuvo::store {

class CountWindow {
 public:
  CountWindow(size_t limit, std::chrono::seconds window) : limit_(limit), window_(window) {}

  // Whether the key has reached its limit in the current window.
  bool reached(const std::string& key);
  void add(const std::string& key);
  // Reached, or else counted: for events that are limited as they happen.
  bool reachedOrAdd(const std::string& key);
  void clear(const std::string& key);

 private:
  struct Count {
    size_t events = 0;
    std::chrono::steady_clock::time_point started;
  };
  Count* current(const std::string& key, std::chrono::steady_clock::time_point now);

  // Keys beyond this are not tracked until old windows end, so memory stays bounded.
  static constexpr size_t mostKeys = 100000;
  size_t limit_;
  std::chrono::seconds window_;
  std::mutex mutex_;
  std::unordered_map<std::string, Count> counts_;
};

// Failed sign-ins with a password: per account, so one account can't be guessed at, and
// per peer, so one client can't guess across many accounts.
CountWindow& failedLoginsByAccount();
CountWindow& failedLoginsByPeer();
// Starts of the sign-in page's flow, per peer; each start stores a row.
CountWindow& signInStartsByPeer();

}  // namespace zuvo::store
