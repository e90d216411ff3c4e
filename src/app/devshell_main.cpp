// zuvo-devshell: the launcher's native side serving its pages to an ordinary browser on
// 127.0.0.1, for browser-driven tests and page work.
//   zuvo-devshell --port N    (0 = any free port)
// The first line on standard output is the page address, which carries this start's secret.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "assets/assets.h"
#include "base/log.h"
#include "core/app.h"
#include "core/bindings.h"
#include "core/startup.h"
#include "shell/devshell/devshell.h"

namespace {

// The --port value, or -1 when the command line is not understood.
int parsePort(int argc, char** argv) {
  int port = -1;
  for (int i = 1; i < argc; i++) {
    std::string_view argument = argv[i];
    std::string_view value;
    if (argument == "--port" && i + 1 < argc) {
      value = argv[++i];
    } else if (argument.starts_with("--port=")) {
      value = argument.substr(7);
    } else {
      return -1;
    }
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
      return -1;
    }
  }
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zuvo;

  int port = parsePort(argc, argv);
  if (port < 0) {
    std::fprintf(stderr, "usage: zuvo-devshell --port N   (0 = any free port)\n");
    return 2;
  }

  // SIGINT and SIGTERM end the devshell through quit(), like closing the window. They are
  // blocked before any thread starts so that only the waiting thread below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto dir = dataDir();
  if (!dir) fatal("find data folder: " + dir.error().message);
  if (!findAsset("index.html")) fatal("load frontend: index.html is not embedded");

  auto app = App::create(*dir);
  Registry registry = bindApp(*app);
  auto shell = Devshell::open(registry, port);
  if (!shell) fatal("run: " + shell.error().message);
  Devshell& devshell = **shell;

  devshell.onQuit([&app] { app->stopWaiting(); });
  // Waits for a stop signal; at the end this program sends itself one to end the wait.
  std::atomic<bool> ended = false;
  std::thread signals([&devshell, &ended, stopSignals] {
    int received = 0;
    sigwait(&stopSignals, &received);
    if (!ended) devshell.quit();
  });

  app->startup(devshell);
  std::cout << devshell.address() << std::endl;

  auto ran = devshell.run();
  // Every thread that uses the App and the shell is joined before they go.
  app->shutdown();
  ended = true;
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  if (!ran) fatal("run: " + ran.error().message);
  return 0;
}
