/*
 * Keeps one running copy per user and id. The first start takes an exclusive flock on a lock file
 * in a private folder and listens on a Unix socket beside it. Any later start finds the lock held,
 * sends its arguments over that socket and gets an empty pointer back. In the running copy, listen
 * starts a thread that accepts each connection, checks the peer's uid, reads a SecondStart
 * message, acknowledges it and then calls the callback. The destructor wakes that thread through
 * an eventfd, joins it, removes the socket and releases the lock last.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "base/files.h"
#include "base/unique_fd.h"
#include "platform/second_start.h"

namespace zuvo::platform {

namespace fs = std::filesystem;

namespace {

// Reads errno when called, so it must come straight after the failing call, before anything else
// can change errno.
std::unexpected<Error> systemFailure(std::string_view what) {
  return fail(std::string(what) + ": " + systemError(errno));
}

// A folder that only this user can enter: made with mode 0700 when missing, and refused
// when it is a link, someone else's, or open to others.
Result<fs::path> privateFolder(const fs::path& folder) {
  // EEXIST is accepted here, so the lstat below is what judges a folder that already exists.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return systemFailure("make " + folder.string());
  }
  struct stat info {};
  // lstat does not follow links, so a symbolic link shows as a link, fails S_ISDIR and is refused.
  if (::lstat(folder.c_str(), &info) != 0) return systemFailure("inspect " + folder.string());
  // The 077 mask catches any group or other permission bit; for example mode 0750 & 077 = 050 is
  // refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return fail("unsafe lock folder " + folder.string());
  }
  return folder;
}

Result<fs::path> lockFolder(std::string_view id) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // XDG_RUNTIME_DIR is used only when it is absolute; otherwise the folder is /tmp/<id>-<uid>, for
  // example /tmp/app-1000 for id "app" and uid 1000.
  if (runtime && runtime[0] == '/') return privateFolder(fs::path(runtime) / std::string(id));
  return privateFolder(fs::path("/tmp") / (std::string(id) + "-" + std::to_string(::getuid())));
}

Result<sockaddr_un> socketAddress(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // sun_path must also hold the terminating NUL, so the text must be strictly shorter than it; the
  // copy includes that NUL (+1).
  if (text.size() >= sizeof address.sun_path) return fail("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Waits until `fd` can be read; false on time-out or error.
bool readable(int fd, int timeoutMs) {
  pollfd waiting{fd, POLLIN, 0};
  for (;;) {
    // After EINTR the poll starts again with the full timeout.
    int ready = ::poll(&waiting, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// Reads until the peer closes its side, at most `limit` bytes, each wait bounded.
Result<std::string> readAll(int fd, size_t limit) {
  std::string text;
  char buffer[4096];
  for (;;) {
    // Each wait is bounded separately, so a peer that keeps sending slowly can take longer than
    // kSecondStartWait in total.
    if (!readable(fd, static_cast<int>(kSecondStartWait.count()))) return fail("no answer in time");
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemFailure("read");
    // End of stream means the peer shut down its writing side, which marks the message as
    // complete.
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    // The check runs after the append, so up to one buffer beyond `limit` is read before the read
    // fails.
    if (text.size() > limit) return fail("message too long");
  }
}

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // With MSG_NOSIGNAL, a peer that has gone away gives EPIPE here instead of SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemFailure("write");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Gives the running copy this start's arguments; succeeds once it has answered.
Status handOver(const fs::path& socketPath, const std::vector<std::string>& args) {
  auto address = socketAddress(socketPath);
  if (!address) return std::unexpected(address.error());
  UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (connection.get() < 0) return systemFailure("socket");
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
      0) {
    return systemFailure("connect");
  }
  // A failed write returns its own Status. Shutting down the writing side gives the running copy's
  // readAll its end of stream; without it, that read would wait until it timed out.
  if (auto sent = writeAll(connection.get(), writeSecondStart(args)); !sent) return sent;
  ::shutdown(connection.get(), SHUT_WR);
  // The reply may be at most 16 bytes and must equal kSecondStartAnswer exactly.
  auto reply = readAll(connection.get(), 16);
  if (!reply) return std::unexpected(reply.error());
  if (*reply != kSecondStartAnswer) return fail("unexpected answer");
  return {};
}

}  // namespace

struct SingleInstance::State {
  // lock holds the flock for as long as this instance lives, listening is the Unix socket, and
  // wake is the eventfd that stops serve.
  UniqueFd lock, listening, wake;
  fs::path socketPath;
  SecondStart secondStart;
  std::thread listener;

  void serve();
  void answer(int connection);
};

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(
    std::string_view id, const std::vector<std::string>& args) {
  auto folder = lockFolder(id);
  if (!folder) return std::unexpected(folder.error());
  fs::path lockPath = *folder / "instance.lock";
  fs::path socketPath = *folder / "instance.sock";
  auto address = socketAddress(socketPath);
  if (!address) return std::unexpected(address.error());

  HandOverPatience patience;
  for (;;) {
    // The lock file is reopened on each try because `lock` closes at the end of every pass.
    // O_NOFOLLOW refuses a link at that path.
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return systemFailure("open " + lockPath.string());
    // LOCK_NB fails with EWOULDBLOCK instead of waiting. The system drops a flock when its holder
    // dies, so a held lock means a live copy.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // Ours. A socket left by a copy that died is stale: replace it.
      ::unlink(socketPath.c_str());
      UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (listening.get() < 0) return systemFailure("socket");
      if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
          0) {
        return systemFailure("bind " + socketPath.string());
      }
      ::chmod(socketPath.c_str(), 0600);
      if (::listen(listening.get(), 8) != 0) return systemFailure("listen");
      // The eventfd is only written once, by the destructor, to wake serve.
      UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      if (wake.get() < 0) return systemFailure("eventfd");
      auto state = std::make_unique<State>();
      state->lock = std::move(lock);
      state->listening = std::move(listening);
      state->wake = std::move(wake);
      state->socketPath = socketPath;
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
    }
    if (errno != EWOULDBLOCK) return systemFailure("lock " + lockPath.string());

    // Another copy holds the lock; it may still be between taking it and listening, or
    // just ending, so keep trying both ways for a while.
    if (auto claimed = patience.after(handOver(socketPath, args))) {
      if (!*claimed) return std::unexpected(claimed->error());
      // An empty pointer tells the caller that the running copy took this start's arguments.
      return std::unique_ptr<SingleInstance>();
    }
  }
}

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

SingleInstance::~SingleInstance() {
  // The thread is joinable only if listen was called.
  if (state_->listener.joinable()) {
    uint64_t one = 1;
    (void)!::write(state_->wake.get(), &one, sizeof one);
    state_->listener.join();
  }
  ::unlink(state_->socketPath.c_str());  // still ours: the lock is released last
  state_->listening.reset();
  state_->wake.reset();
  // Releasing the lock last keeps a new copy from binding before this socket is gone.
  state_->lock.reset();
}

void SingleInstance::listen(SecondStart secondStart) {
  state_->secondStart = std::move(secondStart);
  // The raw State pointer stays valid because the destructor joins the thread before state_ is
  // freed. listen must be called at most once, since assigning to a joinable std::thread
  // terminates the program.
  state_->listener = std::thread([state = state_.get()] { state->serve(); });
}

void SingleInstance::State::serve() {
  pollfd waiting[2] = {{listening.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
  for (;;) {
    // The poll has no timeout, so only the wake eventfd or a poll error ends the loop.
    int ready = ::poll(waiting, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // Any event on wake, readable or error, ends the thread.
    if (ready < 0 || waiting[1].revents != 0) return;
    if (waiting[0].revents & POLLIN) {
      int connection = ::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC);
      // Connections are handled one after another on this thread, so a slow peer delays the next
      // one.
      if (connection >= 0) answer(connection);
    }
  }
}

void SingleInstance::State::answer(int connectionFd) {
  std::optional<SecondStartMessage> message;
  {
    // UniqueFd owns the descriptor, so every early return closes it.
    UniqueFd connection(connectionFd);
    ucred peer{};
    socklen_t size = sizeof peer;
    // SO_PEERCRED gives the connecting process's uid; a peer with another uid is closed without an
    // answer.
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::getuid()) {
      return;
    }
    auto text = readAll(connection.get(), kSecondStartLimit);
    if (!text) return;
    message = readSecondStart(*text);
    if (!message) return;
    (void)writeAll(connection.get(), kSecondStartAnswer);
  }  // closed before the callback, so the later copy can end at once
  // The callback runs on the listener thread; with no callback set, the message is dropped.
  if (secondStart) secondStart(message->args, message->workingDir);
}

}  // namespace zuvo::platform
