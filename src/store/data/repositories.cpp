#include "store/data/repositories.h"

#include "store/data/schema.h"

namespace zuvo::store::data {

Repositories::Repositories(std::unique_ptr<Database> database)
    : database_(std::move(database)),
      accounts(*database_),
      catalogue(*database_),
      orders(*database_),
      settings(*database_),
      signIns(*database_),
      releases(*database_),
      uploads(*database_) {}

Result<std::unique_ptr<Repositories>> Repositories::open(const std::filesystem::path& file) {
  TRY_ASSIGN(auto database, Database::open(file));
  TRY_STATUS(createSchema(*database));
  return std::unique_ptr<Repositories>(new Repositories(std::move(database)));
}

}  // namespace zuvo::store::data
