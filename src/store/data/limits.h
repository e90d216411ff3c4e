#pragma once
// Counts behind the store's limits (failed password checks, sign-in starts), kept in the
// database so that every store process sees the same ones. Moments are milliseconds. Safe from
// any thread.

#include <cstdint>
#include <string>

#include "store/data/database.h"

namespace zuvo::store::data {

class LimitRepository {
 public:
  explicit LimitRepository(Database& database) : database_(database) {}

  // Whether the key counted `limit` events in the window that is still open at `now`.
  Result<bool> reached(const std::string& key, int64_t limit, int64_t now, int64_t windowMillis);
  // Counts one event; a key whose window ended starts a new one. Drops the ended windows of
  // keys of the same kind (the text before the key's first line break), which share the
  // window's length.
  Result<void> add(const std::string& key, int64_t now, int64_t windowMillis);
  Result<void> clear(const std::string& key);

  // A bucket of `capacity` tokens per key, one more every `refillMillis`: takes one, or false
  // when none is left. One transaction.
  Result<bool> take(const std::string& key, double capacity, int64_t refillMillis, int64_t now);

 private:
  Database& database_;
};

}  // namespace zuvo::store::data
