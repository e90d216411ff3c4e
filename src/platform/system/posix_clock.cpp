// Local time on POSIX systems.

#include "platform/system/files.h"

namespace zuvo::platform {

std::optional<std::tm> localTime(std::time_t moment) {
  std::tm local{};
  if (!localtime_r(&moment, &local)) return std::nullopt;
  return local;
}

}  // namespace zuvo::platform
