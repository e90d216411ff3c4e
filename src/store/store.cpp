/*
 * Builds a Store from options. It resolves the data folder to an absolute path, makes it and each
 * subfolder, then opens SQLite in that folder, or PostgreSQL when a database address is given.
 */
#include "store/store.h"

#include "store/shop/files.h"

namespace zuvo::store {
Result<std::unique_ptr<Store>> openStore(Options options) {
  auto store = std::make_unique<Store>();
  std::error_code error;
  // This runs before options is moved into the store. The moved copy keeps the path as given,
  // while dataDir holds the absolute one.
  store->dataDir = std::filesystem::absolute(options.dataDir, error);
  if (error) return serverFault("data folder: " + error.message());
  store->options = std::move(options);
  for (const auto& folder :
       {store->dataDir, store->imagesDir(), store->slipsDir(), store->buildsDir(),
        store->releasesDir(), store->uploadsDir(), store->indexesDir(), store->chunksDir()}) {
    TRY_STATUS(makeFolder(folder));
  }
  if (store->options.database.empty()) {
    TRY_ASSIGN(store->data, data::Repositories::openFile(store->dataDir / "store.db"));
  } else {
    TRY_ASSIGN(store->data, data::Repositories::openServer(store->options.database,
                                                           store->options.databaseConnections));
  }
  return store;
}

}  // namespace zuvo::store
