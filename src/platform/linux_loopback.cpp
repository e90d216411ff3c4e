// The loopback listener on POSIX sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/files.h"
#include "base/unique_fd.h"
#include "platform/platform.h"

namespace zuvo::platform {

struct LoopbackListener::Socket {
  UniqueFd fd;
};

namespace {

constexpr size_t longestHead = 8 * 1024;
constexpr int headWaitMillis = 2000;  // a browser sends its request at once

// Reads until the end of the request head, the size limit or the time limit.
std::optional<std::string> readHead(int fd) {
  std::string head;
  char buffer[2048];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < longestHead) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, headWaitMillis) <= 0) return std::nullopt;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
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
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  UniqueFd connection(::accept4(socket_->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (connection.get() < 0) return std::nullopt;
  auto head = readHead(connection.get());
  if (!head || !head->starts_with("GET ")) return std::nullopt;
  size_t end = head->find(' ', 4);
  if (end == std::string::npos) return std::nullopt;
  std::string target = head->substr(4, end - 4);
  std::string page = answer(target);
  std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
      std::to_string(page.size()) + "\r\n\r\n" + page;
  // MSG_NOSIGNAL: a browser that already went away must not end the launcher with SIGPIPE.
  for (std::string_view rest = reply; !rest.empty();) {
    ssize_t sent = ::send(connection.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<size_t>(sent));
  }
  return target;
}

}  // namespace zuvo::platform
