// The PostgreSQL pool when the server goes away under it: connections it dropped (a restart)
// cost no request, and while it can't be reached requests are answered "unavailable" (503)
// with one log line when that starts and one when it ends. A server that stops answering
// (frozen, a lock held, every connection taken) costs a bounded wait, never a hung request.
// SQLite has no server to lose.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "store/data/sqlite_database.h"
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

// A transaction held open on its own thread until released, after `statement` ran in it.
class HeldTransaction {
 public:
  HeldTransaction(Database& database, std::string statement) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([&database, statement, &ready, this] {
      auto held = database.begin();
      EXPECT_TRUE(held) << held.error().message;
      if (held) {
        EXPECT_TRUE(database.execScript(statement));
      }
      ready.set_value();
      released_.get_future().wait();
      if (held) (void)(*held)->commit();
    });
    started.wait();
  }
  ~HeldTransaction() { release(); }
  void release() {
    if (!thread_.joinable()) return;
    released_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> released_;
  std::thread thread_;
};

TEST_F(StoreDatabase, EveryWaitOnTheServerIsBoundedAndAnswersUnavailable) {
  using namespace std::chrono;
  // The longest any one wait may take: the store's bounds are a few seconds each, and a
  // client gives up on a request long before a minute.
  constexpr auto bound = seconds(12);
  struct Case {
    const char* what;
    // Makes the server stop answering; gives what undoes it.
    std::function<std::function<void()>()> block;
    std::function<Result<void>()> wait;
    // A store that can't connect at start says why and ends; no request waits on it.
    bool atStart = false;
  };
  std::unique_ptr<Database> single;
  int listener = -1;
  std::string frozenURL;
  std::vector<Case> cases = {
      {"a table lock another transaction holds",
       [&] {
         auto other = openPostgres(folder.databaseURL(), 1);
         EXPECT_TRUE(other);
         std::shared_ptr<Database> owner = std::move(*other);
         auto lock =
             std::make_shared<HeldTransaction>(*owner, "LOCK TABLE notes IN ACCESS EXCLUSIVE MODE");
         return std::function<void()>([owner, lock] { lock->release(); });
       },
       [&]() -> Result<void> {
         TRY_STATUS(database->query("SELECT count(*) FROM notes"));
         return {};
       }},
      {"a statement that never ends",
       [&] {
         return std::function<void()>([&] {
           (void)admin->query("SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE query = ?",
                              {std::string("SELECT pg_sleep(3600)")});
         });
       },
       [&]() -> Result<void> {
         TRY_STATUS(database->query("SELECT pg_sleep(3600)"));
         return {};
       }},
      {"every pooled connection taken",
       [&] {
         auto opened = openPostgres(folder.databaseURL(), 1);
         EXPECT_TRUE(opened);
         single = std::move(*opened);
         auto taken = std::make_shared<HeldTransaction>(*single, "SELECT 1");
         return std::function<void()>([taken] { taken->release(); });
       },
       [&]() -> Result<void> {
         TRY_STATUS(single->query("SELECT 1"));
         return {};
       }},
      {"a server process that stopped (SIGSTOP) mid-connection",
       [&] {
         auto opened = openPostgres(folder.databaseURL(), 1);
         EXPECT_TRUE(opened);
         single = std::move(*opened);
         auto pid = single->queryOne("SELECT pg_backend_pid()");
         EXPECT_TRUE(pid && *pid);
         pid_t backend = static_cast<pid_t>((**pid).integer(0));
         EXPECT_EQ(::kill(backend, SIGSTOP), 0);
         return std::function<void()>([backend] { ::kill(backend, SIGCONT); });
       },
       [&]() -> Result<void> {
         TRY_STATUS(single->query("SELECT count(*) FROM notes"));
         return {};
       }},
      {"a server that takes the connection and never answers",
       [&] {
         // Accepted by the kernel into the backlog, and never read from.
         listener = ::socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in address{};
         address.sin_family = AF_INET;
         address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         EXPECT_EQ(::listen(listener, 8), 0);
         socklen_t length = sizeof address;
         ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
         frozenURL =
             "postgresql://zuvo@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/postgres";
         // Closing the listener resets what waits in its backlog.
         return std::function<void()>([&] { ::close(listener); });
       },
       [&]() -> Result<void> {
         TRY_STATUS(openPostgres(frozenURL, 1));
         return {};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto undo = c.block();
    auto started = steady_clock::now();
    auto waited = std::async(std::launch::async, c.wait);
    bool ended = waited.wait_for(bound) == std::future_status::ready;
    undo();
    auto result = waited.get();
    EXPECT_TRUE(ended) << "still waiting after " << bound.count() << " s";
    if (!ended) continue;
    ASSERT_FALSE(result);
    if (!c.atStart) {
      EXPECT_EQ(result.error().status, 503) << result.error().message;
    }
    EXPECT_LT(steady_clock::now() - started, bound);
    single.reset();
  }
}

// Another process holding SQLite's write lock past the busy wait is the database being
// unavailable for now, like a PostgreSQL lock wait that ran out: 503, not a server fault.
TEST(StoreSqlite, AWriteLockHeldPastTheWaitAnswersUnavailable) {
  auto file = std::filesystem::temp_directory_path() /
              ("zuvo-sqlite-lock-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(file);
  auto holder = SqliteDatabase::open(file);
  ASSERT_TRUE(holder) << holder.error().message;
  auto waiter = SqliteDatabase::open(file);
  ASSERT_TRUE(waiter) << waiter.error().message;
  ASSERT_TRUE((*holder)->execScript("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)"));
  HeldTransaction held(**holder, "INSERT INTO notes (text) VALUES ('held')");
  auto started = std::chrono::steady_clock::now();
  auto written = (*waiter)->run("INSERT INTO notes (text) VALUES ('waited')");
  held.release();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().status, 503) << written.error().message;
  EXPECT_EQ(written.error().code, "unavailable");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
  holder->reset();
  waiter->reset();
  std::filesystem::remove(file);
  std::filesystem::remove(file.string() + "-wal");
  std::filesystem::remove(file.string() + "-shm");
}

}  // namespace
}  // namespace zuvo::store
