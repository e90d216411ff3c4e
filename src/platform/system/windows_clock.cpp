// Local time on Windows.

#include <time.h>

#include "platform/system/files.h"

namespace zuvo::platform {

std::optional<std::tm> localTime(std::time_t moment) {
  std::tm local{};
  if (localtime_s(&local, &moment) != 0) return std::nullopt;
  return local;
}

}  // namespace zuvo::platform
