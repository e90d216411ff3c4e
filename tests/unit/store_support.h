#pragma once
// A real store in a fresh folder, removed after the test: its database is SQLite, or with
// ZUVO_TEST_POSTGRES (a postgresql:// address of a throwaway server, see
// tests/postgres/cluster.sh) a fresh PostgreSQL database, dropped after the test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "store/data/postgres_database.h"
#include "store/store.h"

namespace zuvo::store {

class StoreFolder {
 public:
  StoreFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuvo-store-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~StoreFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    if (!database_.empty()) {
      if (auto server = openPostgres(server_, 1)) {
        (void)(*server)->execScript("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
      }
    }
  }

  // ZUVO_TEST_POSTGRES, or the first line of the file ZUVO_TEST_POSTGRES_FILE names.
  static std::string postgresServer() {
    if (const char* server = std::getenv("ZUVO_TEST_POSTGRES"); server && *server) return server;
    const char* file = std::getenv("ZUVO_TEST_POSTGRES_FILE");
    std::string line;
    if (file && *file) {
      std::ifstream in(file);
      std::getline(in, line);
    }
    return line;
  }

  // The postgresql:// address the stores of this folder use, or empty for SQLite.
  const std::string& databaseURL() {
    std::string server = postgresServer();
    if (databaseURL_.empty() && !server.empty()) {
      server_ = server;
      // The folder's random name makes the database's: one per test.
      database_ = "zuvo_" + path_.filename().string().substr(std::string("zuvo-store-").size());
      for (char& c : database_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto admin = openPostgres(server_, 1);
      EXPECT_TRUE(admin.has_value()) << (admin ? "" : admin.error().message);
      if (admin) {
        auto made = (*admin)->execScript("CREATE DATABASE " + database_);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message);
      }
      databaseURL_ = server_.substr(0, server_.rfind('/') + 1) + database_;
    }
    return databaseURL_;
  }
  StoreFolder(const StoreFolder&) = delete;
  StoreFolder& operator=(const StoreFolder&) = delete;

  std::unique_ptr<Store> open() {
    Options options;
    options.dataDir = path_;
    options.database = databaseURL();
    auto store = openStore(std::move(options));
    EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().message);
    return store ? std::move(*store) : nullptr;
  }

 private:
  std::filesystem::path path_;
  std::string server_;
  std::string database_;
  std::string databaseURL_;
};

}  // namespace zuvo::store
