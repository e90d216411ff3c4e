#pragma once
// The store's data layer: one repository per concern over one database, and transactions
// that span them. The only code of the store that holds SQL. Safe from any thread.

#include <filesystem>
#include <memory>

#include "store/data/accounts.h"
#include "store/data/catalogue.h"
#include "store/data/database.h"
#include "store/data/limits.h"
#include "store/data/orders.h"
#include "store/data/releases.h"
#include "store/data/settings.h"
#include "store/data/sign_ins.h"
#include "store/data/transaction.h"
#include "store/data/uploads.h"

namespace zuvo::store::data {

class Repositories {
 public:
  // Opens the database and brings its tables up to date.
  static Result<std::unique_ptr<Repositories>> open(std::unique_ptr<Database> database);
  // The SQLite file, made when missing.
  static Result<std::unique_ptr<Repositories>> openFile(const std::filesystem::path& file);
  // A PostgreSQL database at a postgresql:// address, with at most `connections` open.
  static Result<std::unique_ptr<Repositories>> openServer(const std::string& url,
                                                          size_t connections);

  Dialect dialect() const { return database_->dialect(); }

  // For the few operations that join several repositories' changes into one.
  Result<Transaction> begin() { return Transaction::begin(*database_); }

 private:
  explicit Repositories(std::unique_ptr<Database> database);
  std::unique_ptr<Database> database_;

 public:
  AccountRepository accounts;
  LimitRepository limits;
  CatalogueRepository catalogue;
  OrderRepository orders;
  SettingsRepository settings;
  SignInRepository signIns;
  ReleaseRepository releases;
  UploadRepository uploads;
};

}  // namespace zuvo::store::data
