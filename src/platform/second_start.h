#pragma once
// What a later copy of the launcher hands the running one (single_instance.h), the same on
// every system: a JSON object of its arguments and working folder, answered "ok\n". Only
// the channel (a Unix-domain socket, a named pipe) is the system's own.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvo::platform {

struct SecondStartMessage {
  std::vector<std::string> args;
  std::string workingDir;
};

// The longest message the running copy reads.
inline constexpr size_t kSecondStartLimit = 64 * 1024;
// How long either side waits for the other's next bytes.
inline constexpr std::chrono::milliseconds kSecondStartWait{5000};
// The running copy's answer once it has the message.
inline constexpr std::string_view kSecondStartAnswer = "ok\n";

// The message for this start: `args` and this process's working folder.
std::string writeSecondStart(const std::vector<std::string>& args);
// Nothing when the text is not such a message; what is not text in it is left out.
std::optional<SecondStartMessage> readSecondStart(std::string_view text);

// A later copy's patience with the copy that holds the lock, which may still be starting or
// just ending: between its tries of the lock, one hand-over each.
class HandOverPatience {
 public:
  // The claim's outcome after the hand-over `handed`: success (this copy ends), or a
  // failure once patience is out; nothing, after a pause, when the lock is to be tried again.
  std::optional<Status> after(const Status& handed);

 private:
  std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
};

}  // namespace zuvo::platform
