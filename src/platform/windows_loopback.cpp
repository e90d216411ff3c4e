// The loopback listener on Windows sockets.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/loopback_request.h"
#include "platform/platform.h"

namespace zuvo::platform {

namespace {

// Starts Windows sockets (version 2.2) once for the whole process, even when threads race here;
// the result is kept, so a failed start is not tried again.
bool socketsReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    WSADATA data;
    ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ready;
}

// Waits up to millis for data, or for a pending connection on a listening socket. For example,
// 2500 ms becomes {2 s, 500000 µs}. A timeout and a select error both give false.
bool readable(SOCKET socket, long millis) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  timeval wait{millis / 1000, (millis % 1000) * 1000};
  return ::select(0, &set, nullptr, nullptr, &wait) > 0;
}

// Closes the socket when it goes away. It cannot be copied, so each socket is closed once.
struct OwnedSocket {
  SOCKET socket = INVALID_SOCKET;
  explicit OwnedSocket(SOCKET s) : socket(s) {}
  ~OwnedSocket() {
    if (socket != INVALID_SOCKET) ::closesocket(socket);
  }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
};

// Collects bytes until requestHeadDone accepts the text. Each wait is bounded by kRequestHeadWait.
// A silent, closed or failing peer gives nullopt.
std::optional<std::string> readHead(SOCKET socket) {
  std::string head;
  char buffer[2048];
  while (!requestHeadDone(head)) {
    if (!readable(socket, static_cast<long>(kRequestHeadWait.count()))) return std::nullopt;
    int got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    head.append(buffer, static_cast<size_t>(got));
  }
  return head;
}

std::string socketError(std::string_view what) {
  return std::string(what) + ": socket error " + std::to_string(WSAGetLastError());
}

}  // namespace

// The listener holds this through a shared pointer, so the socket closes with the last copy.
struct LoopbackListener::Socket : OwnedSocket {
  using OwnedSocket::OwnedSocket;
};

Result<LoopbackListener> LoopbackListener::open() {
  if (!socketsReady()) return fail("loopback socket: Windows sockets did not start");
  // No handle inheritance, so programs the launcher starts do not keep the listening socket.
  auto socket = std::make_shared<Socket>(
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (socket->socket == INVALID_SOCKET) return fail(socketError("loopback socket"));
  // Only this socket may take the port: no other program's listener can share it.
  BOOL exclusive = TRUE;
  ::setsockopt(socket->socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  // Port zero from the zeroed address lets the system pick a free port, which getsockname reads
  // back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket->socket, 8) != 0) {
    return fail(socketError("loopback listen"));
  }
  int length = sizeof address;
  if (::getsockname(socket->socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(socketError("loopback port"));
  }
  return LoopbackListener(std::move(socket), ntohs(address.sin_port));
}

std::optional<std::string> LoopbackListener::serveOne(
    std::chrono::milliseconds wait, const std::function<std::string(const std::string&)>& answer) {
  // Timeout, a failed accept or a request with no target gives nullopt; the connection then closes
  // unanswered.
  if (!readable(socket_->socket, static_cast<long>(wait.count()))) return std::nullopt;
  OwnedSocket connection(::accept(socket_->socket, nullptr, nullptr));
  if (connection.socket == INVALID_SOCKET) return std::nullopt;
  auto head = readHead(connection.socket);
  std::optional<std::string> target = head ? getTarget(*head) : std::nullopt;
  if (!target) return std::nullopt;
  std::string reply = pageResponse(answer(*target));
  // send may take only part of the reply, so the rest is sent again. A send error stops the loop,
  // but the target is still returned.
  for (std::string_view rest = reply; !rest.empty();) {
    int sent = ::send(connection.socket, rest.data(), static_cast<int>(rest.size()), 0);
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<size_t>(sent));
  }
  return target;
}

}  // namespace zuvo::platform
