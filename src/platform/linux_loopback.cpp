// The loopback listener on POSIX sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/files.h"
#include "base/unique_fd.h"
#include "platform/loopback_request.h"
#include "platform/platform.h"

namespace zuvo::platform {

// Holds the listening descriptor. LoopbackListener keeps it through a shared_ptr, so copies of a
// listener share one socket.
struct LoopbackListener::Socket {
  UniqueFd fd;
};

namespace {

// Reads until the end of the request head, the size limit or the time limit.
std::optional<std::string> readHead(int fd) {
  std::string head;
  char buffer[2048];
  // The loop stops at the blank line or at kLongestRequestHead. Each poll waits up to
  // kRequestHeadWait separately, not for the whole head.
  while (!requestHeadDone(head)) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(kRequestHeadWait.count())) <= 0) return std::nullopt;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // A recv error, or end of stream before the head is complete, gives nothing.
    if (got <= 0) return std::nullopt;
    // head can pass the limit by up to one buffer; for example, 8000 bytes plus a 2048-byte read
    // makes 10048.
    head.append(buffer, static_cast<size_t>(got));
  }
  return head;
}

}  // namespace

Result<LoopbackListener> LoopbackListener::open() {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return fail("loopback socket: " + systemError(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), 8) != 0) {
    return fail("loopback listen: " + systemError(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail("loopback port: " + systemError(errno));
  }
  return LoopbackListener(std::make_shared<Socket>(std::move(socket)), ntohs(address.sin_port));
}

std::optional<std::string> LoopbackListener::serveOne(
    std::chrono::milliseconds wait, const std::function<std::string(const std::string&)>& answer) {
  pollfd ready{socket_->fd.get(), POLLIN, 0};
  // A timeout or a poll error gives nothing without accepting a connection.
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  UniqueFd connection(::accept4(socket_->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (connection.get() < 0) return std::nullopt;
  auto head = readHead(connection.get());
  // If the head is missing or is not a GET, the connection is closed without any reply.
  std::optional<std::string> target = head ? getTarget(*head) : std::nullopt;
  if (!target) return std::nullopt;
  std::string reply = pageResponse(answer(*target));
  // MSG_NOSIGNAL: a browser that already went away must not end the launcher with SIGPIPE.
  for (std::string_view rest = reply; !rest.empty();) {
    ssize_t sent = ::send(connection.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // A send error stops sending, but the target is still returned because the request was read.
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<size_t>(sent));
  }
  return target;
}

}  // namespace zuvo::platform
