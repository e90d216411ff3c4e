/*
 * Keeps two kinds of limit in the database: fixed-window event counts (reached, add, clear) and
 * token buckets (take). Callers check reached before acting and call add for each event, while
 * take checks and spends in one call.
 */
#include "store/data/limits.h"

#include <algorithm>

#include "store/data/transaction.h"

namespace zuvo::store::data {

Result<bool> LimitRepository::reached(const std::string& key, int64_t limit, int64_t now,
                                      int64_t windowMillis) {
  // Only a window that started after now minus the window length counts. With a 60000 ms window at
  // now 100000, a row started at 40000 has ended and reads as not reached.
  TRY_ASSIGN(auto row, database_.queryOne(
                           "SELECT events FROM limit_counts WHERE key = ? AND window_started > ?",
                           {key, now - windowMillis}));
  return row && row->integer(0) >= limit;
}

Result<void> LimitRepository::add(const std::string& key, int64_t now, int64_t windowMillis) {
  int64_t ended = now - windowMillis;
  // Kinds of key keep windows of different lengths: each drops only its own ended ones.
  std::string kind = key.substr(0, key.find('\n') + 1) + "%";
  TRY_STATUS(database_.run("DELETE FROM limit_counts WHERE key LIKE ? AND window_started <= ?",
                           {kind, ended}));
  // One statement, so that counts from processes at once all land.
  TRY_STATUS(
      database_.run("INSERT INTO limit_counts (key, events, window_started) VALUES (?, 1, ?) "
                    "ON CONFLICT (key) DO UPDATE SET "
                    "events = CASE WHEN limit_counts.window_started <= ? THEN 1 ELSE "
                    "limit_counts.events + 1 END, "
                    "window_started = CASE WHEN limit_counts.window_started <= ? THEN ? "
                    "ELSE limit_counts.window_started END",
                    {key, now, ended, ended, now}));
  return {};
}

Result<void> LimitRepository::clear(const std::string& key) {
  TRY_STATUS(database_.run("DELETE FROM limit_counts WHERE key = ?", {key}));
  return {};
}

Result<bool> LimitRepository::take(const std::string& key, double capacity, int64_t refillMillis,
                                   int64_t now) {
  // A bucket untouched this long is full again: the same as no row.
  int64_t full = now - static_cast<int64_t>(capacity * static_cast<double>(refillMillis));
  TRY_STATUS(database_.run("DELETE FROM limit_buckets WHERE updated < ?", {full}));
  TRY_ASSIGN(auto transaction, Transaction::begin(database_));
  // Inserting when missing makes sure a row exists to lock, so the FOR UPDATE read holds it
  // against concurrent takers on PostgreSQL.
  TRY_STATUS(database_.run(
      "INSERT INTO limit_buckets (key, tokens, updated) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
      {key, capacity, now}));
  TRY_ASSIGN(auto row,
             database_.queryOne("SELECT tokens, updated FROM limit_buckets WHERE key = ?" +
                                    std::string(database_.forUpdate()),
                                {key}));
  double tokens = capacity;
  if (row) {
    // Refill is fractional: a bucket with 2.5 tokens updated 1500 ms ago, refilling every 1000 ms,
    // reaches 4, capped at capacity. A clock that goes back gains nothing.
    double gained = static_cast<double>(std::max<int64_t>(0, now - row->integer(1))) /
                    static_cast<double>(refillMillis);
    tokens = std::min(capacity, row->real(0) + gained);
  }
  bool taken = tokens >= 1;
  if (taken) tokens -= 1;
  // Written even when nothing was taken, so the refill up to now is kept and updated moves
  // forward.
  TRY_STATUS(database_.run("UPDATE limit_buckets SET tokens = ?, updated = ? WHERE key = ?",
                           {tokens, now, key}));
  TRY_STATUS(transaction.commit());
  return taken;
}

}  // namespace zuvo::store::data
