#pragma once
// The store's database, SQLite or PostgreSQL behind one interface. Statements are written once
// with `?` placeholders and take every value as a bound parameter. Safe from any thread: a
// transaction belongs to the thread that began it, and that thread's statements run inside it
// until it ends.

#include <cstdint>
#include <initializer_list>
#include <memory>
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
  int64_t integer(size_t column) const;   // 0 for null; doubles are truncated
  double real(size_t column) const;       // 0 for null
  std::string text(size_t column) const;  // "" for null
};

enum class Dialect { sqlite, postgresql };

// A statement broke a unique key or lost a race the database settled (a deadlock, a
// serialisation failure); the caller that expects one says what it means. Unexpected ones
// answer as a server fault.
Error conflictError(std::string detail);
bool isConflict(const Error& error);

class Database {
 public:
  virtual ~Database() = default;
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  virtual Dialect dialect() const = 0;

  virtual Result<std::vector<Row>> query(std::string_view sql,
                                         std::initializer_list<Value> params = {}) = 0;
  // First row, or an absent value when there is none.
  Result<std::optional<Row>> queryOne(std::string_view sql,
                                      std::initializer_list<Value> params = {});
  // Runs a statement; gives the number of changed rows.
  virtual Result<int64_t> run(std::string_view sql, std::initializer_list<Value> params = {}) = 0;
  // Runs an INSERT into a table whose key is `id`; gives the new row's id.
  virtual Result<int64_t> insert(std::string_view sql,
                                 std::initializer_list<Value> params = {}) = 0;
  // Statements without parameters, separated by semicolons.
  virtual Result<void> execScript(std::string_view sql) = 0;

  // Appended to a SELECT inside a transaction: keeps the rows it read from changing until the
  // transaction ends. SQLite lets one writer at a time in already, so there it is empty.
  std::string_view forUpdate() const {
    return dialect() == Dialect::postgresql ? " FOR UPDATE" : "";
  }

  // Inside a transaction: waits until no other transaction holds `key`, then holds it to the
  // end. SQLite lets one writer at a time in already, so there it does nothing.
  Result<void> lockKey(std::string_view key);

  // An open transaction on a connection held for the calling thread; rolled back unless
  // committed.
  class Transaction {
   public:
    virtual ~Transaction() = default;
    virtual Result<void> commit() = 0;
  };
  virtual Result<std::unique_ptr<Transaction>> begin() = 0;
};

}  // namespace zuvo::store
