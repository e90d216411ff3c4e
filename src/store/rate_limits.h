#pragma once
// Limits kept in memory: failed password checks, sign-in starts. A restart forgets them, which
// only gives a guesser a fresh window; it never locks anyone out for longer.
//
// Many players can share one address (a carrier's NAT, an office), so nothing that one
// client can reach locks out an address or an account for long: a password guesser locks
// only the account at its own address, and the account as a whole is slowed down, never
// locked, so a stranger can't keep its owner out.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/error.h"

namespace zuvo::store {

class CountWindow {
 public:
  CountWindow(size_t limit, std::chrono::seconds window) : limit_(limit), window_(window) {}

  // Whether the key has reached its limit in the current window.
  bool reached(const std::string& key);
  void add(const std::string& key);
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

// A burst of `capacity` events per key, then one per `refill`: a flood is cut to the refill
// rate and those it crowded out get through again within moments of its end.
class TokenBucket {
 public:
  TokenBucket(double capacity, std::chrono::milliseconds refill) : capacity_(capacity), refill_(refill) {}
  // Takes one event's token; false when the key has none left.
  bool take(const std::string& key);

 private:
  struct Bucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point updated;
  };
  static constexpr size_t mostKeys = 100000;
  double capacity_;
  std::chrono::milliseconds refill_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

// Password checks for an account (lower-case address) from a client address.
namespace passwords {
// Why this check may not run now (429, Thai), or nothing when it may. `take` books the
// account's slow-down slot; a look-ahead that doesn't run the check passes false.
std::optional<Error> refusal(const std::string& email, const std::string& peer, bool take);
void failed(const std::string& email, const std::string& peer);
void passed(const std::string& email, const std::string& peer);
}  // namespace passwords

// Starts of a browser sign-in from one address; each start stores a row.
bool signInStartAllowed(const std::string& peer);

}  // namespace zuvo::store
