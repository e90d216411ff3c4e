#pragma once
// The store's data layer: one repository per concern over one database, and transactions
// that span them. The only code of the store that holds SQL. Safe from any thread.

#include <filesystem>
#include <memory>

#include "store/data/accounts.h"
#include "store/data/catalogue.h"
#include "store/data/database.h"
#include "store/data/orders.h"
#include "store/data/releases.h"
#include "store/data/settings.h"
#include "store/data/sign_ins.h"
#include "store/data/transaction.h"
#include "store/data/uploads.h"

namespace zuvo::store::data {

class Repositories {
 public:
  // Opens (or makes) the database file and its tables.
  static Result<std::unique_ptr<Repositories>> open(const std::filesystem::path& file);

  // For the few operations that join several repositories' changes into one.
  Result<Transaction> begin() { return Transaction::begin(*database_); }

 private:
  explicit Repositories(std::unique_ptr<Database> database);
  std::unique_ptr<Database> database_;

 public:
  AccountRepository accounts;
  CatalogueRepository catalogue;
  OrderRepository orders;
  SettingsRepository settings;
  SignInRepository signIns;
  ReleaseRepository releases;
  UploadRepository uploads;
};

}  // namespace zuvo::store::data
