/*
 * Builds the data layer over a SQLite file or a PostgreSQL server. Each opener makes the Database,
 * open migrates it, and only then are the repositories made, all sharing that one Database.
 */
#include "store/data/repositories.h"

#include "store/data/migrations.h"
#include "store/data/postgres_database.h"
#include "store/data/sqlite_database.h"

namespace zuvo::store::data {

// database_ is declared before the repository members, so it is set first and every repository
// gets a reference to a live Database. Members are destroyed in reverse order, so it also outlives
// them.
Repositories::Repositories(std::unique_ptr<Database> database)
    : database_(std::move(database)),
      accounts(*database_),
      limits(*database_),
      catalogue(*database_),
      orders(*database_),
      settings(*database_),
      signIns(*database_),
      releases(*database_),
      uploads(*database_) {}

Result<std::unique_ptr<Repositories>> Repositories::open(std::unique_ptr<Database> database) {
  TRY_STATUS(migrate(*database));
  return std::unique_ptr<Repositories>(new Repositories(std::move(database)));
}

Result<std::unique_ptr<Repositories>> Repositories::openFile(const std::filesystem::path& file) {
  TRY_ASSIGN(auto database, SqliteDatabase::open(file));
  return open(std::move(database));
}

Result<std::unique_ptr<Repositories>> Repositories::openServer(const std::string& url,
                                                               size_t connections) {
  TRY_ASSIGN(auto database, openPostgres(url, connections));
  return open(std::move(database));
}

}  // namespace zuvo::store::data
