#include "store/download.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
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

// The connection's own socket, which the HTTP library doesn't hand to handlers: the one
// socket of this process whose local and peer addresses are the request's (a TCP connection
// is the only socket with that pair). -1 when there is none such, and the caller falls back.
// The socket stays open while its request is answered, on this same thread.
int connectionSocket(const httplib::Request& request) {
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return -1;
  int found = -1;
  while (dirent* item = ::readdir(folder)) {
    char* end = nullptr;
    long fd = std::strtol(item->d_name, &end, 10);
    if (end == item->d_name || *end != '\0' || fd == ::dirfd(folder)) continue;
    struct stat info {};
    if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage local {}, peer {};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
      continue;
    }
    auto describe = [](const sockaddr_storage& address, std::string& host, int& port) {
      char text[INET6_ADDRSTRLEN] = {};
      if (address.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
      } else if (address.ss_family == AF_INET6) {
        auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
      } else {
        port = -1;
      }
      host = text;
    };
    std::string localHost, peerHost;
    int localPort = -1, peerPort = -1;
    describe(local, localHost, localPort);
    describe(peer, peerHost, peerPort);
    if (localPort == request.local_port && peerPort == request.remote_port &&
        localHost == request.local_addr && peerHost == request.remote_addr) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(folder);
  return found;
}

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
  int socket = connectionSocket(exchange.request);
  if (socket >= 0 && size > 0) {
    // sendfile: the kernel moves the bytes from the page cache to the socket itself, as a
    // plain file server would. The headers (our Content-Length among them) are on the wire
    // before the provider runs; the provider then writes the whole body and says it's done.
    exchange.response.set_header("Content-Length", std::to_string(size));
    exchange.response.set_content_provider(
        contentType, [file, socket, size](size_t, httplib::DataSink& sink) {
          off_t position = 0;
          while (static_cast<size_t>(position) < size) {
            ssize_t sent = ::sendfile(socket, file->fd(), &position, size - position);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
          }
          sink.done();
          return true;
        });
    return {};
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
