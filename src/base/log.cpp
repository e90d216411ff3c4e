/*
 * Writes timestamped log lines to standard error and, once logToFile has opened one, to a
 * size-limited file. A single LogFile behind a mutex holds the descriptor, its path, the bytes
 * written so far and the limit. writeToLogFile rotates the file to "<name>.1" when the next line
 * would pass the limit. After stopLogFile, lines go to standard error alone.
 */
#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/system/files.h"

namespace zuvo {

std::string escapeControls(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // A line break, byte 0x0A, becomes the four characters "\x0a". Bytes from 0x80 up pass
    // through, so UTF-8 stays whole.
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

namespace {

struct LogFile {
  std::mutex mu;
  std::filesystem::path path;
  UniqueFd fd;
  uint64_t size = 0;
  uint64_t limit = 0;
};

LogFile& logFile() {
  // A function-local static, built on first use and shared by every thread through its mutex.
  static LogFile file;
  return file;
}

Status openLogFile(LogFile& file, const std::filesystem::path& path, platform::Create create) {
  TRY_ASSIGN(UniqueFd fd, platform::createFile(path, 0600, create));
  TRY_ASSIGN(platform::FileInfo info, platform::descriptorInfo(fd.get()));
  file.path = path;
  file.fd = std::move(fd);
  // The count starts from what the file already holds, because new lines are appended after it.
  file.size = info.size;
  return {};
}

// Failures here have nowhere to be told: the line still went to standard error.
void writeToLogFile(std::string_view line) {
  LogFile& file = logFile();
  std::lock_guard lock(file.mu);
  // No file is open before logToFile, after stopLogFile or after a failed reopen, so the line
  // stays on standard error alone.
  if (file.fd.get() < 0) return;
  if (file.size + line.size() > file.limit) {
    file.fd = UniqueFd();
    std::filesystem::path old = file.path;
    old += ".1";
    bool turned = static_cast<bool>(platform::renameFile(file.path, old));
    if (!openLogFile(file, file.path, platform::Create::sharedAppend)) return;
    if (!turned) file.size = 0;  // the name is held elsewhere: try again a file's length later
  }
  while (!line.empty()) {
    auto wrote = platform::writeSome(file.fd.get(), line.data(), line.size());
    // A failed or empty write gives up on the rest of the line instead of looping.
    if (!wrote || *wrote == 0) return;
    file.size += *wrote;
    line.remove_prefix(*wrote);
  }
}

}  // namespace

Status logToFile(const std::filesystem::path& path, uint64_t limit) {
  LogFile& file = logFile();
  std::lock_guard lock(file.mu);
  file.limit = limit;
  return openLogFile(file, path, platform::Create::sharedAppend);
}

void stopLogFile() {
  LogFile& file = logFile();
  std::lock_guard lock(file.mu);
  file.fd = UniqueFd();
}

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  // When the local time can't be had, the stamp is built from a zeroed time.
  std::tm local = platform::localTime(now).value_or(std::tm{});
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line.append(escapeControls(message));
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);  // one write, so threads don't interleave
  writeToLogFile(line);
}

void fatal(std::string_view message) {
  logLine(message);
  std::exit(1);
}

}  // namespace zuvo
