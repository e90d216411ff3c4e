#pragma once
// The pages' side of launcher updates: the check with its download, the update on offer,
// and the restart into a staged update. Each step takes the Updater it runs, so tests can
// point one at their own server, version and key.
//
// Threads: any thread; the "_update" busy key keeps one check at a time, and the offer is
// guarded by the object's own lock.

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>

#include "base/error.h"
#include "core/jobs.h"
#include "core/update/updater.h"

namespace zuvo {

class Shell;

class LauncherUpdates {
 public:
  explicit LauncherUpdates(Jobs& jobs);

  // One check with its download, under the "_update" busy key; keeps the result as the
  // offer and emits "update" when something newer was found.
  Result<nlohmann::json> check(const Updater& updater);
  // The update on offer, or null.
  nlohmann::json offer();
  // Applies the staged update, starts the new program and asks the shell to close.
  Status restart(const Updater& updater, Shell* shell);
  // The periodic check: runs until the stop is asked for.
  void watch(const Updater& updater, std::stop_token stop);
  // Ends the transfers of running checks early, and of every later one.
  void stop() { stop_.request_stop(); }

 private:
  Jobs& jobs_;
  std::stop_source stop_;
  std::mutex mu_;
  std::optional<nlohmann::json> offer_;  // the waiting launcher update, when there is one
};

}  // namespace zuvo
