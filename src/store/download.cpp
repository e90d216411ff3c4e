#include "store/download.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <algorithm>

#include "store/files.h"

namespace zuvo::store {

namespace {

// Each block is mapped straight from the page cache and handed to the socket, which saves
// copying it through a buffer of ours; only one block per download is ever mapped, so
// memory doesn't grow with the file.
constexpr size_t blockSize = 4 * 1024 * 1024;

class MappedBlock {
 public:
  MappedBlock(int fd, size_t offset, size_t length) {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    skip_ = offset % page;
    size_ = length + skip_;
    void* address = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED | MAP_POPULATE, fd,
                           static_cast<off_t>(offset - skip_));
    address_ = address == MAP_FAILED ? nullptr : static_cast<char*>(address);
  }
  ~MappedBlock() {
    if (address_) ::munmap(address_, size_);
  }
  MappedBlock(const MappedBlock&) = delete;
  MappedBlock& operator=(const MappedBlock&) = delete;

  const char* data() const { return address_ ? address_ + skip_ : nullptr; }

 private:
  char* address_ = nullptr;
  size_t skip_ = 0;
  size_t size_ = 0;
};

}  // namespace

Result<void> streamFile(Exchange& exchange, const std::filesystem::path& path,
                        const std::string& downloadName, const std::string& contentType) {
  auto opened = openForReading(path);
  if (!opened) return notFound("ไม่พบไฟล์บนเซิร์ฟเวอร์");
  struct stat info {};
  if (::fstat(opened->fd(), &info) != 0) return serverFault(std::string("fstat: ") + std::strerror(errno));
  auto file = std::make_shared<FileHandle>(std::move(*opened));
  auto size = static_cast<size_t>(info.st_size);
  if (!downloadName.empty()) {
    exchange.response.set_header("Content-Disposition",
                                 "attachment; filename=\"" + downloadName + "\"");
  }
  exchange.response.set_content_provider(
      size, contentType, [file, size](size_t offset, size_t length, httplib::DataSink& sink) {
        size_t want = std::min({length, blockSize, size - std::min(size, offset)});
        if (want == 0) return false;
        MappedBlock block(file->fd(), offset, want);
        // A file that can't be mapped (or shrank) ends the connection early; the client
        // sees a short body against the announced length.
        if (!block.data()) return false;
        return sink.write(block.data(), want);
      });
  return {};
}

}  // namespace zuvo::store
