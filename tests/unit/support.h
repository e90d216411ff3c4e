#pragma once
// Shared pieces of the unit tests: a private temporary folder per test and a real HTTP
// server on a free loopback port inside the test process.

#ifndef _WIN32
#include <httplib.h>
#endif
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "core/shell.h"

namespace zuvo::testing {

// A fresh folder, removed with everything in it at the end of the test. Points HOME and
// XDG_DATA_HOME into it so the per-user protection key stays inside the test's sandbox
// (on Windows the protection is the user's own and needs no key file).
class TempDir {
 public:
#ifdef _WIN32
  TempDir() {
    std::random_device random;
    for (;;) {
      path_ =
          std::filesystem::temp_directory_path() /
          zuvo::pathFromUtf8("zuvo-test-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
#else
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuvo-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(path_ / "home");
    ::setenv("HOME", (path_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path_ / "home" / "share").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // keep the key out of any real keyring
  }
#endif
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const {
    return path_;
  }

 private:
  std::filesystem::path path_;
};

#ifndef _WIN32  // Debian's cpp-httplib is a host library; the Windows tests have their own
// httplib::Server listening on 127.0.0.1 with a free port; stopped on destruction.
class TestServer {
 public:
  httplib::Server server;

  void start() {
    server.set_keep_alive_max_count(1);  // so stop() never waits for an idle connection
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() { stop(); }
  // Stops listening and waits for the answers under way to end.
  void stop() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  std::thread thread_;
};
#endif

// A window stand-in that records what the launcher asked of it.
class RecordingShell : public Shell {
 public:
  void emit(std::string_view name, const nlohmann::json& value) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(name), value);
  }
  Result<std::string> openFile(const OpenFileOptions&) override {
    std::lock_guard lock(mu);
    if (dialogAnswers.empty()) return std::string();
    std::string answer = dialogAnswers.front();
    dialogAnswers.erase(dialogAnswers.begin());
    return answer;
  }
  void openBrowser(const std::string& url) override {
    std::lock_guard lock(mu);
    opened.push_back(url);
  }
  void unminimise() override {}
  void show() override {
    std::lock_guard lock(mu);
    raises++;
  }
  void setAlwaysOnTop(bool) override {}
  void quit() override {}

  std::vector<std::string> openedURLs() {
    std::lock_guard lock(mu);
    return opened;
  }

  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::string> dialogAnswers;
  std::vector<std::string> opened;
  int raises = 0;
};

}  // namespace zuvo::testing
