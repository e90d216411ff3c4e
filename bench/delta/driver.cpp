// The delta benchmark's driver: indexes a build archive into a store's data folder the way a
// finished upload does (chunks cut, hashed, packed and stored, then the index), without a
// database or a server, and prints the seconds it took.
//
//   bench-delta-driver index DATA_DIR ARCHIVE_FILE_IN_DATA_DIR/builds SHA256

#include <chrono>
#include <cstdio>
#include <string>

#include "store/shop/build_index.h"
#include "store/store.h"

int main(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "index") {
    std::fprintf(stderr, "usage: bench-delta-driver index DATA_DIR ARCHIVE SHA256\n");
    return 2;
  }
  zuvo::store::Store store;
  store.dataDir = argv[2];
  std::filesystem::create_directories(store.chunksDir());
  std::filesystem::create_directories(store.indexesDir());
  auto start = std::chrono::steady_clock::now();
  auto indexed = zuvo::store::indexBuild(store, argv[3], argv[4]);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!indexed) {
    std::fprintf(stderr, "index: %s\n", indexed.error().message.c_str());
    return 1;
  }
  std::printf("%.3f\n", took.count());
  return 0;
}
