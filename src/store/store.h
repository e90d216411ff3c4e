#pragma once
// The store's shared context: its options, data folder and repositories. Set up before the
// request threads start; its repositories are safe from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/data/repositories.h"
#include "store/shop/game_list.h"

namespace zuvo::store {

struct Options {
  std::string host = "127.0.0.1";
  int port = 8787;
  std::filesystem::path dataDir;  // files, and the SQLite database unless `database` is set
  // A postgresql:// address: the database that several store processes share. The data
  // folder is then shared by them too (one mount).
  std::string database;
  size_t databaseConnections = 16;  // open at once to PostgreSQL, per process
  // A path prefix that nginx maps to the data folder (an internal location): downloads that
  // pass the store's checks are then sent by nginx (X-Accel-Redirect).
  std::string accelRedirect;
  std::set<std::string> admins;  // lower-case e-mail addresses
  bool demo = false;
  bool autoApprove = false;
  // Index every current build that has no chunk index yet, then end (no server).
  bool indexBuilds = false;
  std::vector<std::pair<std::string, std::string>> settings;  // --set KEY=VALUE
  // Sign-in through an OpenID provider, on when a client id is given.
  std::string oidcIssuer = "https://accounts.google.com";
  std::string oidcClientId;
  std::filesystem::path oidcSecretFile;
  std::string publicURL;  // the store's address as people's browsers reach it
  // Reverse proxies whose X-Forwarded-For names the client (canonical addresses).
  std::vector<std::string> trustedProxies;
};

namespace oidc {
class Provider;
}

// The public config (GET /api/config) as last read. The launcher and the pages need it to
// start and it changes seldom, so it is answered from memory: read again when a couple of
// seconds old (another process on the database may have changed it) by one request while
// the others take the copy, and kept while the database can't be reached.
struct ConfigCopy {
  std::mutex mutex;
  std::optional<nlohmann::json> answer;
  std::chrono::steady_clock::time_point readAt;
  bool reading = false;
  uint64_t changes = 0;  // by this process, to a setting or a release
  uint64_t readAtChange = 0;

  // A setting or a release changed here: the next request reads the config again.
  void changed() {
    std::lock_guard lock(mutex);
    changes++;
  }
};

struct Store {
  Options options;
  std::filesystem::path dataDir;  // absolute
  std::unique_ptr<data::Repositories> data;
  // The OpenID provider that vouches for sign-ins; absent on a demo or development store,
  // whose own sign-in page checks no mailbox.
  std::shared_ptr<oidc::Provider> provider;
  // The shop's game list, prepared once per catalogue version.
  GameList gameList;
  ConfigCopy config;

  bool isAdminEmail(const std::string& email) const { return options.admins.contains(email); }
  // The owner's role needs both: the address named with --admin, and an account that the
  // owner-password command made (or took over) or that the provider vouched for. An account
  // someone registered before the address was named stays a customer.
  bool isOwner(const std::string& email, bool provenOwner) const {
    return provenOwner && isAdminEmail(email);
  }

  // Folders inside the data folder, made at start.
  std::filesystem::path imagesDir() const { return dataDir / "images"; }
  std::filesystem::path slipsDir() const { return dataDir / "slips"; }
  std::filesystem::path buildsDir() const { return dataDir / "builds"; }
  std::filesystem::path releasesDir() const { return dataDir / "releases"; }
  std::filesystem::path uploadsDir() const { return dataDir / "uploads"; }
  // Builds' chunk indexes, and the chunks they name (store/shop/build_index.h, chunks.h).
  std::filesystem::path indexesDir() const { return dataDir / "indexes"; }
  std::filesystem::path chunksDir() const { return dataDir / "chunks"; }
};

// Opens the database and makes the folders and tables.
Result<std::unique_ptr<Store>> openStore(Options options);

}  // namespace zuvo::store
