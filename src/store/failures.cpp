#include "store/failures.h"

#include <cerrno>
#include <string>

#include "base/files.h"
#include "base/log.h"

namespace zuvo::store {

namespace {

// The texts our disk steps and SQLite give for a full disk (ours come from strerror, which
// is the same text in this process every time).
bool namesFullDisk(std::string_view detail) {
  for (const std::string& reason :
       {systemError(ENOSPC), systemError(EDQUOT), std::string("database or disk is full")}) {
    if (detail.find(reason) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::unexpected<Error> serverFault(std::string_view detail) {
  logLine("error: " + std::string(detail));
  // Trying again won't help until someone makes room, so say what is wrong.
  if (namesFullDisk(detail)) return diskFull();
  return fail(500, "server", "เซิร์ฟเวอร์ขัดข้อง ลองใหม่อีกครั้ง");
}

}  // namespace zuvo::store
