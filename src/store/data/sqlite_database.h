#pragma once
// The embedded back end: one SQLite file, one connection shared by the request threads and
// guarded by a recursive mutex, so that a transaction can span several statements.

#include <sqlite3.h>

#include <filesystem>
#include <mutex>

#include "store/data/database.h"

namespace zuvo::store {

class SqliteDatabase final : public Database {
 public:
  static Result<std::unique_ptr<Database>> open(const std::filesystem::path& file);
  ~SqliteDatabase() override;

  Dialect dialect() const override { return Dialect::sqlite; }
  Result<std::vector<Row>> query(std::string_view sql,
                                 std::initializer_list<Value> params) override;
  Result<int64_t> run(std::string_view sql, std::initializer_list<Value> params) override;
  Result<int64_t> insert(std::string_view sql, std::initializer_list<Value> params) override;
  Result<void> execScript(std::string_view sql) override;
  Result<std::unique_ptr<Transaction>> begin() override;

 private:
  class HeldTransaction;
  explicit SqliteDatabase(sqlite3* handle) : handle_(handle) {}
  Result<std::vector<Row>> execute(std::string_view sql, std::initializer_list<Value> params,
                                   bool collect);

  sqlite3* handle_;
  std::recursive_mutex mutex_;
};

}  // namespace zuvo::store
