#pragma once
// SQLite access for the store: one connection shared by the request threads, guarded by a
// recursive mutex so that a transaction can span several statements. Every statement takes
// its values as bound parameters.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/failures.h"

namespace zuvo::store {

using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

struct Row {
  std::vector<Value> values;

  bool isNull(size_t column) const;
  int64_t integer(size_t column) const;  // 0 for null; doubles are truncated
  double real(size_t column) const;      // 0 for null
  std::string text(size_t column) const; // "" for null
};

class Database {
 public:
  static Result<std::unique_ptr<Database>> open(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Result<std::vector<Row>> query(std::string_view sql, std::initializer_list<Value> params = {});
  // First row, or an absent value when there is none.
  Result<std::optional<Row>> queryOne(std::string_view sql,
                                      std::initializer_list<Value> params = {});
  // Runs a statement; gives the number of changed rows.
  Result<int64_t> run(std::string_view sql, std::initializer_list<Value> params = {});
  // Runs an INSERT; gives the new row's id.
  Result<int64_t> insert(std::string_view sql, std::initializer_list<Value> params = {});
  Result<void> execScript(std::string_view sql);

  // Holds the connection and an IMMEDIATE transaction; rolls back unless committed.
  class Transaction {
   public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Result<void> begin();
    Result<void> commit();

   private:
    Database& db_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool open_ = false;
  };

 private:
  explicit Database(sqlite3* handle) : handle_(handle) {}
  Result<std::vector<Row>> execute(std::string_view sql, std::initializer_list<Value> params,
                                   bool collect);

  sqlite3* handle_;
  std::recursive_mutex mutex_;
};

}  // namespace zuvo::store
