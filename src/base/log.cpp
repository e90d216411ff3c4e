#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/system/files.h"

namespace zuvo {

std::string escapeControls(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local = platform::localTime(now).value_or(std::tm{});
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line.append(escapeControls(message));
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);  // one write, so threads don't interleave
}

void fatal(std::string_view message) {
  logLine(message);
  std::exit(1);
}

}  // namespace zuvo
