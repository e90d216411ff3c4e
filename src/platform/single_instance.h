#pragma once
// One running launcher per user. The copy that claims the name listens; a later copy sends
// its arguments and working folder there and is told to end.
//
// Linux, without D-Bus: a lock file held with flock and a Unix-domain socket beside it, both
// in a folder only this user can enter ($XDG_RUNTIME_DIR/<id>, else /tmp/<id>-<uid>).
// Windows: a mutex named for the user's session and a named pipe that only this user may
// open.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvo::platform {

class SingleInstance {
 public:
  using SecondStart =
      std::function<void(const std::vector<std::string>& args, const std::string& workingDir)>;

  // Takes the lock for `id`. When another copy holds it, hands that copy `args` and this
  // process's working folder and returns null: this copy should end. Fails when the lock
  // folder is unsafe or the running copy does not answer.
  static Result<std::unique_ptr<SingleInstance>> claim(std::string_view id,
                                                       const std::vector<std::string>& args);

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  // Stops listening, removes the socket and releases the lock.
  ~SingleInstance();
  struct State;  // the system's handles

  // Calls `secondStart` (on a thread of its own) for every later copy's start.
  void listen(SecondStart secondStart);

 private:
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zuvo::platform
