#pragma once
// One running launcher per user, without D-Bus: a lock file held with flock and a
// Unix-domain socket beside it, both in a folder only this user can enter
// ($XDG_RUNTIME_DIR/<id>, else /tmp/<id>-<uid>).
//
// The copy that takes the lock listens on the socket; a later copy sends its arguments
// and working folder there and is told to end.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace zuvo::gtk {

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

  // Calls `secondStart` (on a thread of its own) for every later copy's start.
  void listen(SecondStart secondStart);

 private:
  SingleInstance(int lockFd, int listenFd, int wakeFd, std::filesystem::path socketPath);
  void serve();
  void answer(int connection);

  int lockFd_;
  int listenFd_;
  int wakeFd_;
  std::filesystem::path socketPath_;
  SecondStart secondStart_;
  std::thread listener_;
};

}  // namespace zuvo::gtk
