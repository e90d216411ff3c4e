#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace zuvo {

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);  // one write, so threads don't interleave
}

void fatal(std::string_view message) {
  logLine(message);
  std::exit(1);
}

}  // namespace zuvo
