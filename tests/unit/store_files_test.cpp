// The store's durable writes: several requests writing one target at once.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "store/shop/files.h"
#include "store_support.h"

namespace zuvo::store {
namespace {

// Eight threads each write the same 64 KiB to one path forty times, 320 writes in all. Every write
// must report success, the file must end holding exactly those bytes, and the slips folder must
// hold nothing but the target.
TEST(StoreFiles, WritersOfOneTargetAtOnceAllSucceed) {
  StoreFolder folder;
  auto store = folder.open();
  ASSERT_TRUE(store);
  auto target = store->slipsDir() / "same.jpg";
  const std::string bytes(64 * 1024, 'x');
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; i++) {
    writers.emplace_back([&] {
      for (int round = 0; round < 40; round++) {
        if (!writeFileDurably(target, bytes)) failures++;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(readFile(target).value_or(""), bytes);
  for (const auto& entry : std::filesystem::directory_iterator(store->slipsDir())) {
    // Any other name in the folder would be a temporary file that one of the concurrent writers
    // left behind.
    EXPECT_EQ(entry.path().filename(), "same.jpg") << "no temporary file is left";
  }
}

}  // namespace
}  // namespace zuvo::store
