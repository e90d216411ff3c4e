#include "store/data/transaction.h"

namespace zuvo::store::data {

Result<Transaction> Transaction::begin(Database& database) {
  auto held = std::make_unique<Database::Transaction>(database);
  TRY_STATUS(held->begin());
  return Transaction(std::move(held));
}

Result<void> Transaction::commit() { return held_->commit(); }

}  // namespace zuvo::store::data
