// The store's command line for a shared database and nginx: what is taken and what is refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/options.h"

namespace zuvo::store {
namespace {

std::expected<Options, std::string> parse(std::vector<std::string> args) {
  args.insert(args.begin(), {"zuvo-store", "--data", "/tmp/x"});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  return parseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(StoreOptions, SharedDatabaseAndDownloadsByNginx) {
  const struct {
    std::vector<std::string> args;
    bool accepted;
  } cases[] = {
      {{"--database", "postgresql://zuvo@127.0.0.1:5432/zuvo"}, true},
      {{"--database", "postgres:///zuvo?host=/run/postgresql"}, true},
      {{"--database", "/var/lib/store.db"}, false},
      // A password on the command line is readable by every user of the machine.
      {{"--database", "postgresql://zuvo:secret@127.0.0.1/zuvo"}, false},
      {{"--database", "postgresql://zuvo@127.0.0.1/zuvo?sslmode=require&password=secret"}, false},
      {{"--database-connections", "8"}, true},
      {{"--database-connections", "0"}, false},
      {{"--database-connections", "8x"}, false},
      {{"--accel-redirect", "/zuvo-files/"}, true},
      {{"--accel-redirect", "zuvo-files/"}, false},
      {{"--accel-redirect", "/zuvo-files"}, false},
      {{"--accel-redirect", "/a b/"}, false},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(parse(item.args).has_value(), item.accepted) << item.args.back();
  }
  auto options = parse({"--database", "postgresql://zuvo@db/zuvo", "--database-connections", "4"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->database, "postgresql://zuvo@db/zuvo");
  EXPECT_EQ(options->databaseConnections, 4u);
}

}  // namespace
}  // namespace zuvo::store
