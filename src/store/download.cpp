#include "store/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "store/files.h"

namespace zuvo::store {

namespace {

constexpr size_t blockSize = 1024 * 1024;

}  // namespace

Result<void> streamFile(Exchange& exchange, const std::filesystem::path& path,
                        const std::string& downloadName, const std::string& contentType) {
  auto opened = openForReading(path);
  if (!opened) return notFound("ไม่พบไฟล์บนเซิร์ฟเวอร์");
  struct stat info {};
  if (::fstat(opened->fd(), &info) != 0) return serverFault(std::string("fstat: ") + std::strerror(errno));
  auto file = std::make_shared<FileHandle>(std::move(*opened));
  auto buffer = std::make_shared<std::vector<char>>();
  auto size = static_cast<size_t>(info.st_size);
  if (!downloadName.empty()) {
    exchange.response.set_header("Content-Disposition",
                                 "attachment; filename=\"" + downloadName + "\"");
  }
  exchange.response.set_content_provider(
      size, contentType,
      [file, buffer](size_t offset, size_t length, httplib::DataSink& sink) {
        if (buffer->empty()) buffer->resize(blockSize);
        size_t want = std::min(length, blockSize);
        ssize_t got = 0;
        do {
          got = ::pread(file->fd(), buffer->data(), want, static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return false;  // the file shrank or can't be read: end the connection
        return sink.write(buffer->data(), static_cast<size_t>(got));
      });
  return {};
}

}  // namespace zuvo::store
