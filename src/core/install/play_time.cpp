// Play time: each copy of a game the launcher starts is watched until it ends; a sitting
// lasts from the first copy's start to the last copy's end, and is recorded as it goes so
// that a launcher closed (or killed) in the middle counts it up to the last moment seen.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "core/install/games.h"
#include "platform/platform.h"

namespace zuvo {

namespace {

using namespace std::chrono_literals;

// How often a watcher looks whether its copy still runs: the end of a sitting is off by
// at most this much.
constexpr auto kPlayPoll = 500ms;
// How often a running sitting is written down as seen: a launcher killed while a game runs
// loses at most this much of the game's time.
constexpr auto kSeenEvery = 60s;

// The same process as the one recorded: alive, and not a later process under its id.
bool stillRuns(const PlayProcess& process) {
  if (process.start == 0 || !platform::processAlive(process.pid)) return false;
  return platform::processStartTime(process.pid) == process.start;
}

// Ends a sitting at `at` (never before it began).
void closeSitting(PlayRecord& record, int64_t at) {
  if (!record.running) return;
  int64_t end = std::max(at, record.running->since);
  record.playedMs += end - record.running->since;
  record.lastPlayed = std::max(record.lastPlayed, end);
  record.running.reset();
}

}  // namespace

std::map<std::string, PlayRecord> Games::played() {
  return state_.played();
}

void Games::watchCopy(const std::string& id, PlayProcess process, std::function<bool()> running) {
  watchers_.start([this, id, process, running = std::move(running)](std::stop_token stop) {
    std::mutex pauseMutex;
    std::condition_variable_any wake;
    std::unique_lock pause(pauseMutex);
    auto noted = std::chrono::steady_clock::now();
    for (;;) {
      if (!running()) {
        endCopy(id, process, nowMillis());
        return;
      }
      wake.wait_for(pause, stop, kPlayPoll, [] { return false; });
      if (stop.stop_requested()) {
        if (running()) {
          noteSeen(id, nowMillis());
        } else {
          endCopy(id, process, nowMillis());
        }
        return;
      }
      if (std::chrono::steady_clock::now() - noted >= kSeenEvery) {
        noteSeen(id, nowMillis());
        noted = std::chrono::steady_clock::now();
      }
    }
  });
}

void Games::endCopy(const std::string& id, const PlayProcess& process, int64_t at) {
  state_.changePlay(id, [&](PlayRecord& record) {
    if (!record.running) return;
    auto& copies = record.running->processes;
    std::erase_if(copies, [&](const PlayProcess& copy) {
      return copy.pid == process.pid && copy.start == process.start;
    });
    record.running->seenAt = std::max(record.running->seenAt, at);
    if (copies.empty()) closeSitting(record, at);
  });
}

void Games::noteSeen(const std::string& id, int64_t at) {
  state_.changePlay(id, [&](PlayRecord& record) {
    if (record.running) record.running->seenAt = std::max(record.running->seenAt, at);
  });
}

void Games::resumePlay() {
  for (const auto& [id, record] : state_.played()) {
    if (!record.running) continue;
    std::vector<PlayProcess> alive;
    for (const auto& process : record.running->processes)
      if (stillRuns(process)) alive.push_back(process);
    int64_t now = nowMillis();
    state_.changePlay(id, [&](PlayRecord& kept) {
      if (!kept.running) return;
      if (alive.empty()) {
        closeSitting(kept, kept.running->seenAt);
      } else {
        kept.running->processes = alive;
        kept.running->seenAt = std::max(kept.running->seenAt, now);
      }
    });
    for (const auto& process : alive)
      watchCopy(id, process, [process] { return stillRuns(process); });
  }
}

void Games::stopWatching() {
  watchers_.stopAndJoin();
}

}  // namespace zuvo
