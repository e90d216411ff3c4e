#include "store/store.h"

#include "store/files.h"

namespace zuvo::store {
Result<std::unique_ptr<Store>> openStore(Options options) {
  auto store = std::make_unique<Store>();
  std::error_code error;
  store->dataDir = std::filesystem::absolute(options.dataDir, error);
  if (error) return serverFault("data folder: " + error.message());
  store->options = std::move(options);
  for (const auto& folder : {store->dataDir, store->imagesDir(), store->slipsDir(),
                             store->buildsDir(), store->releasesDir(), store->uploadsDir()}) {
    TRY_STATUS(makeFolder(folder));
  }
  TRY_ASSIGN(store->data, data::Repositories::open(store->dataDir / "store.db"));
  return store;
}

}  // namespace zuvo::store
