// Linux stand-ins for the operating-system services the launcher needs.

#include <fcntl.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/base64.h"
#include "base/files.h"
#include "base/unique_fd.h"
#include "platform/platform.h"
#include "platform/system/files.h"

extern char** environ;

namespace zuvo::platform {

namespace fs = std::filesystem;

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// An XDG base folder: the variable when it holds an absolute path (the XDG rules say to
// ignore a relative one), else $HOME followed by the fallback.
Result<fs::path> xdgFolder(const char* variable, const char* fallback) {
  std::string value = environment(variable);
  if (!value.empty() && value.front() == '/') return fs::path(value);
  std::string home = environment("HOME");
  if (home.empty()) return fail(std::string("neither $") + variable + " nor $HOME is defined");
  return fs::path(home) / fallback;
}

// The per-user key: kept in the Secret Service when one answers, else in a file that only
// this user can read.
const SecretSchema* keySchema() {
  static const SecretSchema schema = {
      "app.zuvo.launcher.UserKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

std::optional<std::string> keyFromSecretService() {
  if (environment("DBUS_SESSION_BUS_ADDRESS").empty()) return std::nullopt;
  GError* error = nullptr;
  gchar* stored = secret_password_lookup_sync(keySchema(), nullptr, &error, "purpose",
                                              "data-protection", nullptr);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  if (stored) {
    auto key = base64Decode(stored);
    secret_password_free(stored);
    if (key && key->size() == crypto_secretbox_KEYBYTES) return key;
  }
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  std::string text = base64Encode(key);
  gboolean saved = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT,
                                              "Zuvo data protection key", text.c_str(), nullptr,
                                              &error, "purpose", "data-protection", nullptr);
  if (error) g_error_free(error);
  if (!saved) return std::nullopt;
  return key;
}

Result<fs::path> keyFilePath() {
  auto dataHome = xdgFolder("XDG_DATA_HOME", ".local/share");
  if (!dataHome) return dataHome;
  return *dataHome / "zuvo" / "user.key";
}

Result<std::string> keyFromFile() {
  auto path = keyFilePath();
  if (!path) return std::unexpected(path.error());
  if (auto existing = readFile(*path); existing && existing->size() == crypto_secretbox_KEYBYTES) {
    return *existing;
  }
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail("make key folder: " + ec.message());
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  if (auto written = replaceFile(*path, key, 0600); !written)
    return std::unexpected(written.error());
  return key;
}

constexpr const char* kKeySourceFile = "key-source";
constexpr std::string_view kFromSecretService = "secret-service";
constexpr std::string_view kFromFile = "file";

// The data folder's key: from the source recorded there, or, at the first use, from the
// Secret Service when it answers and from the key file otherwise, recording the choice.
Result<std::string> userKey(const fs::path& dataDir) {
  static std::mutex mu;
  static std::map<fs::path, std::string> cached;
  std::lock_guard lock(mu);
  if (auto found = cached.find(dataDir); found != cached.end()) return found->second;
  if (sodium_init() < 0) return fail("sodium init failed");
  fs::path record = dataDir / kKeySourceFile;
  auto recorded = readFile(record);
  std::string source = recorded ? std::string(*recorded) : std::string();
  Result<std::string> key = fail("key store not answering");
  if (source == kFromSecretService) {
    if (auto stored = keyFromSecretService()) key = *stored;
  } else if (source == kFromFile) {
    key = keyFromFile();
  } else if (auto stored = keyFromSecretService()) {
    key = *stored;
    source = kFromSecretService;
  } else {
    key = keyFromFile();
    source = kFromFile;
  }
  if (!key) return key;
  if (!recorded) {
    if (auto written = replaceFile(record, source, 0600); !written) return fail(written.error());
  }
  cached[dataDir] = *key;
  return *key;
}

}  // namespace

Result<fs::path> configDir() {
  return xdgFolder("XDG_CONFIG_HOME", ".config");
}

Result<fs::path> localDataDir() {
  return configDir();
}

Result<std::string> protect(std::string_view plain, const fs::path& dataDir) {
  auto key = userKey(dataDir);
  if (!key) return key;
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        reinterpret_cast<const unsigned char*>(key->data()));
  return sealed;
}

Result<std::string> unprotect(std::string_view sealed, const fs::path& dataDir) {
  auto key = userKey(dataDir);
  if (!key) return key;
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return fail("protected data too short");
  }
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 nonce + crypto_secretbox_NONCEBYTES,
                                 sealed.size() - crypto_secretbox_NONCEBYTES, nonce,
                                 reinterpret_cast<const unsigned char*>(key->data())) != 0) {
    return fail("protected data does not open with this user's key");
  }
  return plain;
}

Status noteInstalledVersion(const fs::path&, std::string_view) {
  return {};
}

Status registerURLScheme(const fs::path& executable) {
  auto dataHome = xdgFolder("XDG_DATA_HOME", ".local/share");
  if (!dataHome) return fail(dataHome.error());
  fs::path folder = *dataHome / "applications";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("make " + folder.string() + ": " + ec.message());
  // Exec quoting of the desktop entry format: the argument in double quotes with \ " ` $
  // escaped by a backslash and % doubled; then the value's own escaping doubles every
  // backslash again. A line break or other control character could end the value and
  // start a new key, so such a path is refused.
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail("executable path holds a control character");
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') quoted += "\\\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zuvo\n"
      "Exec=" +
      quoted +
      " %u\n"
      "Icon=zuvo\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType=x-scheme-handler/zuvo;\n";
  return replaceFile(folder / "zuvo-url-handler.desktop", entry, 0644);
}

std::optional<std::string> environmentText(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

Result<fs::path> executablePath() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("executable path: " + ec.message());
  return path;
}

fs::path openFilePath(int fd) {
  return fs::path("/proc/self/fd") / std::to_string(fd);
}

int processId() {
  return static_cast<int>(::getpid());
}

std::optional<uint64_t> processStartTime(int pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The 22nd field, counted after the name in parentheses (which may hold spaces): the start
  // in clock ticks after boot.
  size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(nameEnd + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; i++) {
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return std::nullopt;
}

bool processAlive(int pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A process that has ended but that its parent hasn't collected yet still answers kill:
  // its state in /proc ("Z" or "X", after the name in parentheses) says it is gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 >= line.size()) return true;
  char state = line[nameEnd + 2];
  return state != 'Z' && state != 'X';
}

struct StartedProgram::State {
  pid_t pid = 0;
  // Set by the waiter that reaps it: after that the number may be another process's.
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

StartedProgram::StartedProgram(std::unique_ptr<State> state) : state_(std::move(state)) {}
StartedProgram::StartedProgram(StartedProgram&&) noexcept = default;
StartedProgram& StartedProgram::operator=(StartedProgram&&) noexcept = default;
StartedProgram::~StartedProgram() = default;

int StartedProgram::id() const {
  return state_ ? state_->pid : 0;
}

bool StartedProgram::running() const {
  return state_ && !state_->ended->load();
}

void StartedProgram::end() {
  if (!running()) return;
  ::kill(state_->pid, SIGKILL);
  for (int i = 0; i < 100 && running(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

Result<StartedProgram> startWatchedProgram(const fs::path& program,
                                           const std::vector<std::string>& args,
                                           const fs::path& workingDir) {
  std::vector<std::string> argvText;
  argvText.push_back(program.string());
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A game starts with no blocked signals and every handler at its default, whatever this
  // process blocks or ignores for itself (the devshell blocks its stop signals and ignores
  // SIGPIPE).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int code = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (code != 0) return fail(systemError(code));
  auto state = std::make_unique<StartedProgram::State>();
  state->pid = pid;
  std::thread([pid, ended = state->ended] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ended->store(true);
  }).detach();
  return StartedProgram(std::move(state));
}

Status startProgram(const fs::path& program, const std::vector<std::string>& args,
                    const fs::path& workingDir) {
  TRY_ASSIGN(StartedProgram started, startWatchedProgram(program, args, workingDir));
  return {};
}

std::string systemProxy(const std::string&) {
  return {};
}

Status moveFolder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail("rename " + from.string() + " " + to.string() + ": " + ec.message());
  return {};
}

Status removeFolder(const fs::path& folder) {
  return removeTree(folder);
}

}  // namespace zuvo::platform
