// zuvo-store: the store's HTTP server.

#include <sodium.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <malloc.h>
#include <pthread.h>

#include "base/log.h"
#include "base/text.h"
#include "store/demo/demo.h"
#include "store/options.h"
#include "store/routes/exchange.h"
#include "store/routes/routes.h"
#include "store/shop/build_index.h"
#include "store/shop/leftovers.h"
#include "store/shop/settings.h"
#include "store/signin/oidc_signin.h"
#include "store/signin/owner_password.h"

using namespace zuvo::store;
using zuvo::logLine;

namespace {

// After a stop, requests still running (a long download) get a few seconds, then the
// process ends anyway; every answered request is already on disk. The time covers a trusted
// proxy's idle connections too, which stay open for their idle deadline (5 s) in case a
// request is on its way on one.
void exitAfterGrace() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    logLine("stopped with requests still running");
    std::_Exit(0);
  }).detach();
}

// Stops the server on SIGINT or SIGTERM; the signals are blocked in every other thread.
std::thread signalWatcher(HttpServer& server, sigset_t signals) {
  return std::thread([&server, signals] {
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    exitAfterGrace();
  });
}

// The chunk index of every current build that lacks one (builds from before indexes get
// theirs on first request otherwise).
bool indexEveryBuild(Store& shop) {
  auto games = shop.data->catalogue.games(data::Visibility::all);
  if (!games) {
    logLine("cannot read the games: " + games.error().message);
    return false;
  }
  int indexed = 0;
  for (const data::Game& game : *games) {
    for (const auto& [platform, build] : game.builds) {
      std::error_code error;
      if (std::filesystem::exists(indexPath(shop, build.file), error)) continue;
      auto made = indexBuild(shop, build.file, zuvo::asciiLower(build.sha256));
      if (!made) {
        logLine("index " + build.file + ": " + made.error().message);
        return false;
      }
      indexed++;
    }
  }
  std::printf("indexed %d builds\n", indexed);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "owner-password") {
    return runOwnerPasswordCommand(argc - 1, argv + 1);
  }
  auto options = parseOptions(argc, argv);
  if (!options) {
    if (!options.error().empty()) std::fprintf(stderr, "zuvo-store: %s\n", options.error().c_str());
    std::fputs(usage, stderr);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Large buffers (upload pieces, picture bodies) always come from their own mappings and go
  // back to the system when freed, so the resident size stays small between requests.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  if (sodium_init() < 0) {
    logLine("libsodium failed to start");
    return 1;
  }
  auto store = openStore(std::move(*options));
  if (!store) {
    logLine("cannot open the store: " + store.error().message);
    return 1;
  }
  Store& shop = **store;
  auto signIn = setUpSignIn(shop);
  if (!signIn) {
    logLine("sign-in: " + signIn.error());
    return 2;
  }
  auto owners = reportUnprovenOwners(shop);
  if (!owners) {
    logLine("cannot read the owners' accounts: " + owners.error().message);
    return 1;
  }
  // Beside a running store on the same folder too: so no sweep of its files in flight.
  if (shop.options.indexBuilds) return indexEveryBuild(shop) ? 0 : 1;
  auto cleaned = removeLeftovers(shop);
  if (!cleaned) {
    logLine("cannot clean leftovers: " + cleaned.error().message);
    return 1;
  }
  if (shop.options.demo) {
    auto seeded = seedDemoIfEmpty(shop);
    if (!seeded) {
      logLine("demo store: " + seeded.error().message);
      return 1;
    }
  }
  for (const auto& [key, value] : shop.options.settings) {
    auto saved = saveSetting(shop, key, value);
    if (!saved) {
      logLine("--set " + key + ": " + saved.error().message);
      return 2;
    }
  }

  Router router;
  addRoutes(router, shop);
  ServerLimits limits;
  limits.trustedProxies = shop.options.trustedProxies;
  HttpServer server(router, limits);

  auto bound = server.bind(shop.options.host, shop.options.port);
  if (!bound) {
    logLine("cannot listen on " + shop.options.host + ":" + std::to_string(shop.options.port) +
            ": " + bound.error());
    return 1;
  }
  int port = *bound;
  shop.options.port = port;
  std::string host = shop.options.host.find(':') != std::string::npos
                         ? "[" + shop.options.host + "]"
                         : shop.options.host;
  std::printf("listening on http://%s:%d\n", host.c_str(), port);
  std::fflush(stdout);
  logLine("listening on http://" + host + ":" + std::to_string(port) + ", data " +
          shop.dataDir.string());
  for (const std::string& proxy : limits.trustedProxies) {
    logLine("trusting X-Forwarded-For from " + proxy);
  }

  std::thread watcher = signalWatcher(server, signals);
  server.run();
  // Ended by a signal: the watcher has already returned.
  watcher.join();
  logLine("stopped");
  return 0;
}
