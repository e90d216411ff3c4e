// Races that one process's lock used to hide, settled by the database: each case runs on two
// stores opened on one database, as two store processes would (with ZUVO_TEST_POSTGRES, on
// PostgreSQL; otherwise two SQLite connections to one file). Also: migrations run once when
// processes start together, and an old SQLite folder is carried forward.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <set>
#include <thread>

#include "store/data/postgres_database.h"
#include "store/data/sqlite_database.h"
#include "store_support.h"

namespace zuvo::store {
namespace {

// Runs `work(i)` on `count` threads released together.
template <class Work>
void atOnce(int count, Work work) {
  std::barrier start(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; i++) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      work(i);
    });
  }
  for (auto& thread : threads) thread.join();
}

class StoreRaces : public ::testing::Test {
 protected:
  void SetUp() override {
    one = folder.open();
    two = folder.open();
    ASSERT_TRUE(one && two);
    auto user = one->data->accounts.create("buyer@zuvo.test", "ผู้ซื้อ", std::nullopt, 1);
    ASSERT_TRUE(user);
    buyer = *user;
    data::Game game;
    game.id = "rice-farm";
    game.title = "Rice Farm";
    game.price = 99;
    ASSERT_TRUE(one->data->catalogue.insert(game));
  }

  data::NewOrder order(const std::string& slip) {
    return {buyer, "rice-farm", "Rice Farm", "lifetime", 99, slip, "image/png", slip + ".png", 10};
  }
  Store& store(int i) { return i % 2 == 0 ? *one : *two; }
  size_t approvedOrders() {  // of the buyer
    size_t count = 0;
    // Held by name: a range over the value inside a temporary result would outlive it.
    auto orders = one->data->orders.ofUser(buyer, 1000).value();
    for (const auto& order : orders) count += order.status == "approved";
    return count;
  }

  StoreFolder folder;
  std::unique_ptr<Store> one, two;
  int64_t buyer = 0;
};

TEST_F(StoreRaces, APaidGameOrderedManyTimesAtOnceIsApprovedOnce) {
  std::atomic<int> placed = 0, refused = 0, failed = 0;
  atOnce(8, [&](int i) {
    auto result =
        store(i).data->orders.place(order(std::string(63, 'a') + char('0' + i)), [](auto) {
          return data::OrderDecision{"approved", "", ""};
        });
    if (!result) {
      failed++;
    } else {
      (*result ? placed : refused)++;
    }
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(placed, 1);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(approvedOrders(), 1u);
  EXPECT_EQ(one->data->orders.licences(buyer)->size(), 1u);
}

TEST_F(StoreRaces, OneSlipSentTwiceAtOnceNamesTheEarlierOrder) {
  std::vector<int64_t> customers;
  for (int i = 0; i < 4; i++) {
    auto customer = one->data->accounts.create("slip" + std::to_string(i) + "@zuvo.test", "ผู้ซื้อ",
                                               std::nullopt, 1);
    ASSERT_TRUE(customer);
    customers.push_back(*customer);
  }
  std::atomic<int> toldEarlier = 0;
  atOnce(4, [&](int i) {
    data::NewOrder theirs = order(std::string(64, 'b'));
    theirs.userId = customers[static_cast<size_t>(i)];
    auto result = store(i).data->orders.place(theirs, [&](std::optional<int64_t> earlier) {
      if (earlier) toldEarlier++;
      return data::OrderDecision{};
    });
    EXPECT_TRUE(result && *result);
  });
  EXPECT_EQ(toldEarlier, 3) << "every order but the first sees the slip used before";
}

TEST_F(StoreRaces, OneOrderSentAgainWhileTheFirstIsPlacedIsPlacedOnce) {
  std::mutex mutex;
  std::set<int64_t> ids;
  atOnce(4, [&](int i) {
    auto result = store(i).data->orders.place(order(std::string(64, 'r')), [](auto earlier) {
      return data::OrderDecision{earlier ? "rejected" : "pending", "", ""};
    });
    ASSERT_TRUE(result && *result) << (result ? "owned" : result.error().message);
    std::lock_guard lock(mutex);
    ids.insert((*result)->id);
  });
  EXPECT_EQ(ids.size(), 1u) << "every sender gets the one order";
  EXPECT_EQ(one->data->orders.ofUser(buyer, 100)->size(), 1u);
}

TEST_F(StoreRaces, TwoApprovalsOfOneOrderGrantItOnce) {
  for (int round = 0; round < 5; round++) {
    auto customer = one->data->accounts.create("buyer" + std::to_string(round) + "@zuvo.test",
                                               "ผู้ซื้อ", std::nullopt, 1);
    ASSERT_TRUE(customer);
    data::NewOrder wanted = order(std::string(63, 'c') + char('0' + round));
    wanted.userId = *customer;
    auto placed = one->data->orders.place(wanted, [](auto) { return data::OrderDecision{}; });
    ASSERT_TRUE(placed && *placed);
    std::atomic<int> done = 0;
    atOnce(4, [&](int i) {
      auto decided = store(i).data->orders.approve((*placed)->id, 20 + i);
      ASSERT_TRUE(decided) << decided.error().message;
      if (*decided == data::Decided::done)
        done++;
      else
        EXPECT_EQ(*decided, data::Decided::alreadyDecided);
    });
    EXPECT_EQ(done, 1) << "round " << round;
    EXPECT_EQ(one->data->orders.licences(*customer)->size(), 1u);
  }
}

TEST_F(StoreRaces, APasswordChangeEndsASignInThatCheckedTheOldPassword) {
  ASSERT_TRUE(one->data->accounts.setOwnerPassword("owner@zuvo.test", "เจ้าของ", "hash-0", 1));
  for (int round = 1; round <= 20; round++) {
    auto account = one->data->accounts.findByEmail("owner@zuvo.test").value();
    ASSERT_TRUE(account);
    std::string token = "session-" + std::to_string(round);
    Result<bool> made = false;
    atOnce(2, [&](int i) {
      if (i == 0) {
        made = one->data->accounts.addSession(token, account->id, 10, 1'000'000'000'000,
                                              account->passwordVersion);
      } else {
        auto changed = two->data->accounts.setOwnerPassword("owner@zuvo.test", "เจ้าของ",
                                                            "hash-" + std::to_string(round), 2);
        EXPECT_TRUE(changed);
      }
    });
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_FALSE(one->data->accounts.findBySession(token, 11).value())
        << "round " << round << ": a session from the old password outlived its change";
  }
}

TEST_F(StoreRaces, FailedPasswordCountsAreSharedByTheProcesses) {
  for (int i = 0; i < 10; i++)
    ASSERT_TRUE(store(i).data->limits.add("pair\nowner", 1000 + i, 60'000));
  EXPECT_TRUE(two->data->limits.reached("pair\nowner", 10, 2000, 60'000).value());
  EXPECT_FALSE(one->data->limits.reached("pair\nowner", 10, 61'000, 60'000).value())
      << "the window ended";
  // One bucket, whichever process takes from it.
  int taken = 0;
  for (int i = 0; i < 6; i++)
    taken += store(i).data->limits.take("starts\npeer", 3, 60'000, 5000).value();
  EXPECT_EQ(taken, 3);
}

// Many processes starting at once on a fresh database: each migration runs once.
TEST(StoreMigrations, ProcessesStartingTogetherMigrateOnce) {
  StoreFolder folder;
  std::atomic<int> opened = 0;
  std::vector<std::unique_ptr<Store>> stores(4);
  folder.databaseURL();  // made before the threads race to open it
  atOnce(4, [&](int i) {
    stores[i] = folder.open();
    if (stores[i]) opened++;
  });
  EXPECT_EQ(opened, 4);
}

// A database that a newer store migrated is left alone by an older one.
TEST(StoreMigrations, ADatabaseFromANewerStoreIsRefused) {
  StoreFolder folder;
  Options options;
  {
    auto store = folder.open();
    ASSERT_TRUE(store);
    options.dataDir = store->dataDir;
  }
  options.database = folder.databaseURL();
  // What a newer store would have written.
  {
    std::unique_ptr<Database> database;
    if (options.database.empty()) {
      database = SqliteDatabase::open(options.dataDir / "store.db").value();
    } else {
      database = openPostgres(options.database, 1).value();
    }
    ASSERT_TRUE(database->run("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)",
                              {int64_t(999), int64_t(1)}));
  }
  EXPECT_FALSE(openStore(options).has_value());
}

// A folder from before migrations were counted: its rows stay, its sign-ins table (missing a
// column) is remade, and the new tables and columns are added.
TEST(StoreMigrations, AnOldSqliteFolderIsCarriedForward) {
  if (!StoreFolder::postgresServer().empty()) GTEST_SKIP() << "an SQLite folder";
  StoreFolder folder;
  std::filesystem::path path = folder.open()->dataDir;  // the folders, then the old tables
  for (const char* file : {"store.db", "store.db-wal", "store.db-shm"})
    std::filesystem::remove(path / file);
  {
    auto old = SqliteDatabase::open(path / "store.db");
    ASSERT_TRUE(old);
    ASSERT_TRUE((*old)->execScript(R"sql(
      CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL,
                          password_hash TEXT, created_at INTEGER NOT NULL);
      CREATE TABLE orders (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id),
        game_id TEXT NOT NULL, game_title TEXT NOT NULL, kind TEXT NOT NULL, amount REAL NOT NULL,
        status TEXT NOT NULL, note TEXT NOT NULL DEFAULT '', auto_note TEXT NOT NULL DEFAULT '',
        slip_sha256 TEXT NOT NULL, slip_mime TEXT NOT NULL, slip_file TEXT NOT NULL,
        created_at INTEGER NOT NULL, decided_at INTEGER);
      CREATE TABLE sign_ins (login_id TEXT PRIMARY KEY, poll_hash TEXT NOT NULL, created_at INTEGER NOT NULL);
      INSERT INTO users VALUES (7, 'old@zuvo.test', 'เก่า', 'hash', 5);
      INSERT INTO orders (id, user_id, game_id, game_title, kind, amount, status, slip_sha256,
        slip_mime, slip_file, created_at) VALUES (3, 7, 'g', 'G', 'lifetime', 49.5, 'approved', 'x', 'image/png', 'x.png', 6);
      INSERT INTO sign_ins VALUES ('l', 'p', 1);
    )sql"));
  }
  auto store = folder.open();
  ASSERT_TRUE(store);
  auto account = store->data->accounts.find(7).value();
  ASSERT_TRUE(account);
  EXPECT_EQ(account->email, "old@zuvo.test");
  EXPECT_EQ(account->passwordVersion, 0);
  auto order = store->data->orders.find(3).value();
  ASSERT_TRUE(order);
  EXPECT_EQ(order->amount, 49.5);
  EXPECT_TRUE(store->data->signIns.add("new", "poll", 2, 0));
  EXPECT_TRUE(store->data->limits.add("k", 1, 10));
  store.reset();
  EXPECT_TRUE(folder.open()) << "opened again, nothing is left to migrate";
}

}  // namespace
}  // namespace zuvo::store
