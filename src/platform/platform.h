#pragma once
// Everything that touches the operating system besides files (system/files.h) and the
// single-instance lock (single_instance.h). One implementation per system (linux*.cpp,
// windows*.cpp); nothing else in the launcher knows which one runs.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvo::platform {

// The per-user configuration folder ($XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config; on Windows the folder named by AppData, a failure when that is empty).
Result<std::filesystem::path> configDir();
// The per-user folder for large data kept on this machine only. Windows: the folder named by
// LocalAppData, which roaming profiles do not copy at each sign-in (a failure when that is
// empty). Linux has no roaming profiles: the configuration folder.
Result<std::filesystem::path> localDataDir();

// Per-user data protection. Windows: the data protection API in the user's scope (dataDir is
// not used). Linux: authenticated encryption under a key only this user can read. The key's
// source (the system's key store, or a file only the user can read) is chosen at
// the first use for a data folder and recorded there: a later start whose key store answers
// differently keeps to that source and so still reads what was protected.
Result<std::string> protect(std::string_view plain, const std::filesystem::path& dataDir);
Result<std::string> unprotect(std::string_view sealed, const std::filesystem::path& dataDir);

// Makes zuvo: links start this executable (rewritten at every start): a desktop entry on
// Linux, HKCU\Software\Classes\zuvo on Windows.
Status registerURLScheme(const std::filesystem::path& executable);

// Keeps the version in the installer's Installed-apps entry (HKCU\...\Uninstall\Zuvo on
// Windows) that of the running program, when `executable` lies in the entry's install folder.
// A loose program file, a machine without the entry, and other systems change nothing.
Status noteInstalledVersion(const std::filesystem::path& executable, std::string_view version);

Result<std::filesystem::path> executablePath();

// An environment variable as UTF-8 text (Windows keeps them in UTF-16); nothing when unset.
std::optional<std::string> environmentText(const char* name);

// A path that opens the very file that `fd` has open, whatever has since been renamed or
// written over its name, for readers that take a path. (On Windows a file opened for
// reading can be neither written nor renamed while it is open: its own final path.)
std::filesystem::path openFilePath(int fd);
int processId();
bool processAlive(int pid);
// When the process started, in the system's own units (to compare with another answer of
// this function: a process id that was reused belongs to a later start); nothing when there
// is no such process or the system won't say.
std::optional<uint64_t> processStartTime(int pid);

// The proxy the person's system settings choose for this address ("http://host:port"), or
// empty for a direct connection. Windows: the user's proxy settings, a fixed proxy with its
// bypass list or a proxy script (named, or found on the network), asked once per scheme and
// host every few minutes. Elsewhere empty: curl reads the usual environment itself.
std::string systemProxy(const std::string& url);

// Starts a program detached, in the working folder, with the launcher's environment; a
// background waiter reaps it when it ends.
Status startProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& workingDir);

// A program started by this process and watched: whether it still runs, and ending it. The
// holder letting go ends only the watching; the program runs on (reaped as startProgram's).
class StartedProgram {
 public:
  struct State;  // the system's handle on the process
  explicit StartedProgram(std::unique_ptr<State> state);
  StartedProgram(StartedProgram&&) noexcept;
  StartedProgram& operator=(StartedProgram&&) noexcept;
  ~StartedProgram();

  int id() const;
  bool running() const;
  // Ends the program when it still runs, and waits a few seconds at most for it to be gone.
  void end();

 private:
  std::unique_ptr<State> state_;
};
// As startProgram, keeping a watch on the program.
Result<StartedProgram> startWatchedProgram(const std::filesystem::path& program,
                                           const std::vector<std::string>& args,
                                           const std::filesystem::path& workingDir);

// Moves or removes a whole folder. Windows refuses both while a program runs from inside
// the folder; the failure says so.
Status moveFolder(const std::filesystem::path& from, const std::filesystem::path& to);
Status removeFolder(const std::filesystem::path& folder);

// Bytes free to this user on the disk that holds the path.
inline Result<uint64_t> availableSpace(const std::filesystem::path& path) {
  std::error_code ec;
  auto space = std::filesystem::space(path, ec);
  if (ec) return fail("free space " + path.string() + ": " + ec.message());
  return static_cast<uint64_t>(space.available);
}

// The folder operations as a table, so a component can be given others (a test stands for
// a running game with them); by default the system's own.
struct FolderOperations {
  std::function<Status(const std::filesystem::path&, const std::filesystem::path&)> move =
      moveFolder;
  std::function<Status(const std::filesystem::path&)> remove = removeFolder;
  // Bytes free to this user on the disk that holds the path.
  std::function<Result<uint64_t>(const std::filesystem::path&)> freeSpace = availableSpace;
};

// A listener on 127.0.0.1 at a free port, where the person's browser comes back at the end
// of a web sign-in (the loopback redirect of native apps). Used by one thread at a time.
class LoopbackListener {
 public:
  static Result<LoopbackListener> open();
  int port() const { return port_; }
  // Waits up to `wait` for one GET request and answers it with the HTML page that `answer`
  // makes from the request's target ("/path?query"); gives that target. Nothing when no
  // request came, or it was not a readable GET.
  std::optional<std::string> serveOne(std::chrono::milliseconds wait,
                                      const std::function<std::string(const std::string&)>& answer);

 private:
  struct Socket;  // the system's socket, closed with the last copy
  LoopbackListener(std::shared_ptr<Socket> socket, int port)
      : socket_(std::move(socket)), port_(port) {}
  std::shared_ptr<Socket> socket_;
  int port_ = 0;
};

}  // namespace zuvo::platform
