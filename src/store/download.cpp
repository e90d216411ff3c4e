#include "store/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "store/files.h"

namespace zuvo::store {

Result<void> streamFile(Exchange& exchange, const std::filesystem::path& path,
                        const std::string& downloadName, const std::string& contentType) {
  auto opened = openForReading(path);
  if (!opened) return notFound("ไม่พบไฟล์บนเซิร์ฟเวอร์");
  struct stat info {};
  if (::fstat(opened->get(), &info) != 0) return serverFault(std::string("fstat: ") + std::strerror(errno));
  auto file = std::make_shared<UniqueFd>(std::move(*opened));
  auto size = static_cast<size_t>(info.st_size);
  if (!downloadName.empty()) {
    exchange.response.set_header("Content-Disposition",
                                 "attachment; filename=\"" + downloadName + "\"");
  }
  exchange.response.set_file(file, size, contentType);
  return {};
}

}  // namespace zuvo::store
