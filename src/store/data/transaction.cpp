/*
 * Wraps the database's own transaction handle so that the repositories can share one transaction
 * and commit it together.
 */
#include "store/data/transaction.h"

namespace zuvo::store::data {

Result<Transaction> Transaction::begin(Database& database) {
  TRY_ASSIGN(auto held, database.begin());
  return Transaction(std::move(held));
}

Result<void> Transaction::commit() {
  return held_->commit();
}

}  // namespace zuvo::store::data
