// The PostgreSQL pool when the server goes away under it: connections it dropped (a restart)
// cost no request, and while it can't be reached requests are answered "unavailable" (503)
// with one log line when that starts and one when it ends. SQLite has no server to lose.

#include <gtest/gtest.h>

#include <string>

#include "store_support.h"

namespace zuvo::store {
namespace {

class StoreDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (StoreFolder::postgresServer().empty()) GTEST_SKIP() << "PostgreSQL only";
    ASSERT_TRUE(folder.open());  // creates and migrates the database
    std::string url = folder.databaseURL();
    name = url.substr(url.rfind('/') + 1);
    auto opened = openPostgres(url, 3);
    ASSERT_TRUE(opened) << opened.error().message;
    database = std::move(*opened);
    ASSERT_TRUE(database->execScript("CREATE TABLE notes (id BIGSERIAL PRIMARY KEY, text TEXT)"));
    auto server = openPostgres(StoreFolder::postgresServer(), 1);
    ASSERT_TRUE(server) << server.error().message;
    admin = std::move(*server);
  }

  void TearDown() override {
    if (admin) (void)admin->execScript("ALTER DATABASE " + name + " ALLOW_CONNECTIONS true");
  }

  // Ends every connection to the test's database, as a server restart does.
  void dropConnections() {
    auto ended = admin->query(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = ?", {name});
    ASSERT_TRUE(ended) << ended.error().message;
  }

  // Holds three connections at once, so the pool keeps three.
  void fillPool() {
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; i++) {
      threads.emplace_back([this] {
        auto held = database->begin();
        ASSERT_TRUE(held) << held.error().message;
        ASSERT_TRUE(database->query("SELECT pg_sleep(0.2)"));
        ASSERT_TRUE((*held)->commit());
      });
    }
    for (std::thread& thread : threads) thread.join();
  }

  StoreFolder folder;
  std::string name;
  std::unique_ptr<Database> database;
  std::unique_ptr<Database> admin;
};

TEST_F(StoreDatabase, ConnectionsTheServerDroppedCostNoRequest) {
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    fillPool();
    dropConnections();
    // Every pooled connection is dead now; reads, writes and transactions all go through.
    for (int i = 0; i < 4; i++) {
      auto read = database->query("SELECT count(*) FROM notes");
      EXPECT_TRUE(read) << read.error().message;
      auto written = database->insert("INSERT INTO notes (text) VALUES (?)", {std::string("n")});
      EXPECT_TRUE(written) << written.error().message;
    }
    dropConnections();
    auto held = database->begin();
    ASSERT_TRUE(held) << held.error().message;
    EXPECT_TRUE(database->run("UPDATE notes SET text = 'm'"));
    EXPECT_TRUE((*held)->commit());
  }
}

TEST_F(StoreDatabase, AnOutageAnswersUnavailableAndIsLoggedWhenItStartsAndEnds) {
  fillPool();
  ASSERT_TRUE(admin->execScript("ALTER DATABASE " + name + " ALLOW_CONNECTIONS false"));
  dropConnections();

  testing::internal::CaptureStderr();
  for (int i = 0; i < 20; i++) {
    auto read = database->query("SELECT count(*) FROM notes");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().status, 503);
    EXPECT_EQ(read.error().code, "unavailable");
    EXPECT_FALSE(read.error().message.empty());
  }
  std::string during = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(during.begin(), during.end(), '\n'), 1) << during;

  ASSERT_TRUE(admin->execScript("ALTER DATABASE " + name + " ALLOW_CONNECTIONS true"));
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; i++) EXPECT_TRUE(database->query("SELECT count(*) FROM notes"));
  std::string after = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1) << after;
  EXPECT_NE(after.find("20"), std::string::npos)
      << "the line counts the refused requests: " << after;
}

}  // namespace
}  // namespace zuvo::store
