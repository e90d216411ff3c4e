#pragma once
// One transaction across the repositories of a database: the thread that began it may call
// any repository inside it (other threads wait); rolled back unless committed. Transactions
// don't nest: a repository function whose comment says it is one transaction opens its own,
// so it is not called inside another.

#include <memory>

#include "store/data/database.h"

namespace zuvo::store::data {

class Transaction {
 public:
  static Result<Transaction> begin(Database& database);
  Result<void> commit();

 private:
  explicit Transaction(std::unique_ptr<Database::Transaction> held) : held_(std::move(held)) {}
  std::unique_ptr<Database::Transaction> held_;
};

}  // namespace zuvo::store::data
