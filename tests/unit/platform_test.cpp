// The Linux platform pieces that the window start relies on.

#include "platform/platform.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "base/files.h"
#include "unit/support.h"

namespace zuvo {
namespace {

// What a desktop reads back as the program of the URL-scheme entry: the Exec value after
// the key file's unescaping and the shell-style argument split, with %% as a plain %.
std::vector<std::string> execArguments(const std::filesystem::path& entry) {
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> out;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      for (gchar** arg = argv; *arg; arg++) {
        std::string text = *arg;
        for (size_t at = 0; (at = text.find("%%", at)) != std::string::npos; at++) {
          text.erase(at, 1);
        }
        out.push_back(text);
      }
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(file);
  return out;
}

TEST(StartProgram, TheGameGetsNoBlockedSignalsAndDefaultHandlers) {
  testing::TempDir temp;
  // As the devshell does for itself: stop signals blocked, SIGPIPE ignored.
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  auto oldPipe = std::signal(SIGPIPE, SIG_IGN);

  auto report = temp.path() / "signals.txt";
  auto started = platform::startProgram(
      "/bin/sh",
      {"-c",
       "grep -E '^Sig(Blk|Ign):' /proc/self/status > signals.tmp && mv signals.tmp signals.txt"},
      temp.path());
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  std::signal(SIGPIPE, oldPipe);
  ASSERT_TRUE(started.has_value()) << started.error().message;

  std::string text;
  for (int i = 0; i < 500 && text.empty(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (auto read = readFile(report)) text = *read;
  }
  // Bit n-1 stands for signal n. (glibc keeps two real-time signals of its own ignored.)
  auto bits = [&](const std::string& key) {
    auto at = text.find(key + ":\t");
    return at == std::string::npos ? ~0ull
                                   : std::stoull(text.substr(at + key.size() + 2, 16), nullptr, 16);
  };
  auto bit = [](int signal) { return 1ull << (signal - 1); };
  EXPECT_EQ(bits("SigBlk"), 0u) << text;
  EXPECT_EQ(bits("SigIgn") & (bit(SIGPIPE) | bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP)), 0u) << text;
}

TEST(UrlScheme, TheEntryStartsThisExecutableWithTheLink) {
  testing::TempDir temp;
  auto entry = temp.path() / "home" / "share" / "applications" / "zuvo-url-handler.desktop";
  const char* paths[] = {
      "/opt/zuvo/zuvo",
      "/home/a b/My \"Games\"/$HOME/`id`/100%/back\\slash/ซูโว/zuvo",
      "/opt/ends with a backslash\\",
  };
  for (const char* path : paths) {
    ASSERT_TRUE(platform::registerURLScheme(path)) << path;
    EXPECT_EQ(execArguments(entry), (std::vector<std::string>{path, "%u"})) << path;
    auto text = readFile(entry);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nMimeType=x-scheme-handler/zuvo;\n"), std::string::npos);
  }
}

TEST(UrlScheme, APathThatWouldBreakTheEntryIsRefused) {
  testing::TempDir temp;
  auto entry = temp.path() / "home" / "share" / "applications" / "zuvo-url-handler.desktop";
  EXPECT_FALSE(platform::registerURLScheme("/tmp/x\nExec=/bin/evil"));
  EXPECT_FALSE(std::filesystem::exists(entry));
}

// The XDG rules: a base folder variable that is not an absolute path is ignored.
TEST(Folders, RelativeXdgFoldersAreIgnored) {
  testing::TempDir temp;
  std::filesystem::path home = temp.path() / "home";
  struct Case {
    const char* config;  // null: unset
    std::filesystem::path want;
  };
  const Case cases[] = {
      {nullptr, home / ".config"},           {"", home / ".config"},
      {"relative/config", home / ".config"}, {"./config", home / ".config"},
      {"/abs/config", "/abs/config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "unset");
    if (c.config)
      ::setenv("XDG_CONFIG_HOME", c.config, 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::configDir().value(), c.want);
  }
  ::unsetenv("XDG_CONFIG_HOME");

  // The desktop entry goes to $HOME/.local/share too, not to a folder relative to wherever
  // the launcher was started.
  ::setenv("XDG_DATA_HOME", "relative/share", 1);
  ASSERT_TRUE(platform::registerURLScheme("/opt/zuvo/zuvo"));
  EXPECT_TRUE(std::filesystem::exists(home / ".local/share/applications/zuvo-url-handler.desktop"));
}

// A data folder keeps the key source it started with: when its key came from the system's
// key store, a start where the key store doesn't answer fails instead of making a file key
// that no later start (with the key store back) would use.
TEST(DataProtection, OneKeySourcePerDataFolder) {
  testing::TempDir temp;  // no session bus: the key store never answers here
  std::filesystem::path first = temp.path() / "first";
  std::filesystem::path second = temp.path() / "second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);

  auto sealed = platform::protect("token", first);
  ASSERT_TRUE(sealed) << sealed.error().message;
  EXPECT_EQ(readFile(first / "key-source").value_or(""), "file");
  EXPECT_EQ(platform::unprotect(*sealed, first).value_or(""), "token");

  ASSERT_TRUE(writeFile(second / "key-source", "secret-service", 0600));
  EXPECT_FALSE(platform::protect("token", second));
  EXPECT_FALSE(platform::unprotect(*sealed, second));
}

}  // namespace
}  // namespace zuvo
