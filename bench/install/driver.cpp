// Driver of the install benchmark (bench/install/run.sh; run by hand, never by CI).
//
//   driver serve ARCHIVE SHA256 PORTFILE   serve ARCHIVE as the game "bench" on a free
//                                          loopback port, written to PORTFILE
//   driver install URL DATADIR             install "bench" from URL into DATADIR as the
//                                          launcher does; prints phase times and peak memory
//   driver verify URL DATADIR ROUNDS       install, then check the installed game ROUNDS
//                                          times as the library's verify action does

#include <fcntl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/shell.h"

namespace {

using Clock = std::chrono::steady_clock;

// Serves ARCHIVE with its SHA-256 as a strong ETag, Range answered when If-Range names it.
// "GET /cuts?at=0.5,0.9" arms connection drops: each following download request loses its
// connection at that fraction of the archive. "GET /served" gives the body bytes sent.
int serve(const char* archive, const char* sha256, const char* portFile) {
  int fd = ::open(archive, O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    std::perror(archive);
    return 1;
  }
  size_t size = static_cast<size_t>(info.st_size);
  const std::string etag = std::string("\"") + sha256 + "\"";
  std::mutex mu;
  std::vector<size_t> cuts;
  std::atomic<uint64_t> served{0};
  httplib::Server server;
  server.Get("/cuts", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mu);
    cuts.clear();
    std::string list = request.get_param_value("at");
    for (size_t at = 0; at < list.size();) {
      size_t comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      cuts.push_back(static_cast<size_t>(std::atof(list.substr(at, comma - at).c_str()) * size));
      at = comma + 1;
    }
    served = 0;
    response.set_content("ok\n", "text/plain");
  });
  server.Get("/served", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::to_string(served.load()) + "\n", "text/plain");
  });
  server.Get(
      "/api/download/bench/win", [&](const httplib::Request& request, httplib::Response& response) {
        size_t cutAt = size;
        {
          std::lock_guard lock(mu);
          if (!cuts.empty()) {
            cutAt = cuts.front();
            cuts.erase(cuts.begin());
          }
        }
        bool resumes = request.has_header("Range") && request.get_header_value("If-Range") == etag;
        // httplib slices any answer to the request's Range; a whole one must not be.
        if (!resumes) const_cast<httplib::Request&>(request).ranges.clear();
        if (resumes) response.status = 206;
        response.set_header("ETag", etag);
        response.set_header("X-Version", "1.0");
        response.set_header("X-Entry", "bin/game");
        response.set_header("X-Sha256", sha256);
        response.set_content_provider(
            size, "application/zip",
            [fd, cutAt, &served](size_t offset, size_t length, httplib::DataSink& sink) {
              static thread_local std::vector<char> buffer(1 << 20);
              if (offset >= cutAt) return false;  // the connection drops
              size_t want = std::min({length, buffer.size(), cutAt - offset});
              ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
              if (n <= 0) return false;
              served += static_cast<uint64_t>(n);
              return sink.write(buffer.data(), static_cast<size_t>(n));
            });
      });
  int port = server.bind_to_any_port("127.0.0.1");
  std::ofstream(portFile) << port << "\n";
  server.listen_after_bind();
  return 0;
}

// Counts events and notes when the extract phase starts and the job finishes.
class TimingShell : public zuvo::Shell {
 public:
  void emit(std::string_view, const nlohmann::json& value) override {
    std::lock_guard lock(mu);
    events++;
    if (value.value("phase", "") == "extract") extractAt = Clock::now();
    if (value.value("finished", false)) {
      finishedAt = Clock::now();
      error = value.value("error", "");
      finished = true;
      changed.notify_all();
    }
  }
  zuvo::Result<std::string> openFile(const zuvo::OpenFileOptions&) override { return ""; }
  void openBrowser(const std::string&) override {}
  void unminimise() override {}
  void show() override {}
  void setAlwaysOnTop(bool) override {}
  void quit() override {}

  std::mutex mu;
  std::condition_variable changed;
  int events = 0;
  bool finished = false;
  std::string error;
  Clock::time_point extractAt, finishedAt;
};

int install(const char* url, const char* dataDir) {
  ::setenv("ZUVO_SERVER", url, 1);
  auto app = zuvo::App::create(dataDir);
  TimingShell shell;
  app->ctx = &shell;
  auto started = Clock::now();
  if (auto accepted = app->Install("bench"); !accepted) {
    std::cerr << "install: " << accepted.error().message << "\n";
    return 1;
  }
  std::unique_lock lock(shell.mu);
  shell.changed.wait(lock, [&] { return shell.finished; });
  if (!shell.error.empty()) {
    std::cerr << "install failed: " << shell.error << "\n";
    return 1;
  }
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("download_s=%.3f extract_s=%.3f events=%d peak_rss_kib=%ld\n",
              seconds(shell.extractAt - started), seconds(shell.finishedAt - shell.extractAt),
              shell.events, usage.ru_maxrss);
  lock.unlock();
  while (!app->jobs().begin("bench")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

// Installs "bench" once, then checks it ROUNDS times as the library's verify action does;
// prints each check's time.
int verify(const char* url, const char* dataDir, int rounds) {
  if (int installed = install(url, dataDir); installed != 0) return installed;
  auto app = zuvo::App::create(dataDir);
  for (int round = 0; round < rounds; round++) {
    TimingShell shell;
    app->ctx = &shell;
    auto started = Clock::now();
    if (auto accepted = app->VerifyGame("bench"); !accepted) {
      std::cerr << "verify: " << accepted.error().message << "\n";
      return 1;
    }
    std::unique_lock lock(shell.mu);
    shell.changed.wait(lock, [&] { return shell.finished; });
    if (!shell.error.empty()) {
      std::cerr << "verify failed: " << shell.error << "\n";
      return 1;
    }
    std::printf("verify_s=%.3f\n",
                std::chrono::duration<double>(shell.finishedAt - started).count());
    lock.unlock();
    while (!app->jobs().begin("bench")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    app->jobs().end("bench");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 5) return serve(argv[2], argv[3], argv[4]);
  if (mode == "install" && argc == 4) return install(argv[2], argv[3]);
  if (mode == "verify" && argc == 5) return verify(argv[2], argv[3], std::atoi(argv[4]));
  std::cerr << "usage: driver serve ARCHIVE SHA256 PORTFILE | driver install URL DATADIR\n";
  return 2;
}
