#include "store/data/database.h"

#include <memory>

#include "base/log.h"

namespace zuvo::store {

namespace {

struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementCloser>;

std::unexpected<Error> sqlFault(sqlite3* handle, std::string_view sql) {
  std::string detail = "sqlite: ";
  detail += sqlite3_errmsg(handle);
  detail += " in ";
  detail += sql.substr(0, 80);
  return serverFault(detail);
}

}  // namespace

bool Row::isNull(size_t column) const {
  return std::holds_alternative<std::nullptr_t>(values.at(column));
}

int64_t Row::integer(size_t column) const {
  const Value& value = values.at(column);
  if (auto* number = std::get_if<int64_t>(&value)) return *number;
  if (auto* real = std::get_if<double>(&value)) return static_cast<int64_t>(*real);
  return 0;
}

double Row::real(size_t column) const {
  const Value& value = values.at(column);
  if (auto* number = std::get_if<int64_t>(&value)) return static_cast<double>(*number);
  if (auto* real = std::get_if<double>(&value)) return *real;
  return 0;
}

std::string Row::text(size_t column) const {
  const Value& value = values.at(column);
  if (auto* text = std::get_if<std::string>(&value)) return *text;
  if (auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  return "";
}

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& file) {
  sqlite3* handle = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(file.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
    std::string detail = "open database " + file.string() + ": " +
                         (handle ? sqlite3_errmsg(handle) : "out of memory");
    sqlite3_close(handle);
    return serverFault(detail);
  }
  std::unique_ptr<Database> db(new Database(handle));
  sqlite3_busy_timeout(handle, 5000);
  // WAL for readers beside the writer; FULL sync so an accepted order survives a power cut.
  TRY_STATUS(db->execScript(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"));
  return db;
}

Database::~Database() { sqlite3_close(handle_); }

Result<void> Database::execScript(std::string_view sql) {
  std::lock_guard lock(mutex_);
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string detail = std::string("sqlite: ") + (message ? message : "?");
    sqlite3_free(message);
    return serverFault(detail);
  }
  return {};
}

Result<std::vector<Row>> Database::execute(std::string_view sql,
                                           std::initializer_list<Value> params, bool collect) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    return sqlFault(handle_, sql);
  }
  StatementHandle statement(raw);
  int index = 1;
  for (const Value& param : params) {
    int rc = SQLITE_OK;
    if (auto* number = std::get_if<int64_t>(&param)) {
      rc = sqlite3_bind_int64(raw, index, *number);
    } else if (auto* real = std::get_if<double>(&param)) {
      rc = sqlite3_bind_double(raw, index, *real);
    } else if (auto* text = std::get_if<std::string>(&param)) {
      rc = sqlite3_bind_text(raw, index, text->data(), static_cast<int>(text->size()),
                             SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(raw, index);
    }
    if (rc != SQLITE_OK) return sqlFault(handle_, sql);
    index++;
  }
  std::vector<Row> rows;
  while (true) {
    int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return sqlFault(handle_, sql);
    if (!collect) continue;
    Row row;
    int columns = sqlite3_column_count(raw);
    row.values.reserve(columns);
    for (int column = 0; column < columns; column++) {
      switch (sqlite3_column_type(raw, column)) {
        case SQLITE_INTEGER:
          row.values.emplace_back(static_cast<int64_t>(sqlite3_column_int64(raw, column)));
          break;
        case SQLITE_FLOAT:
          row.values.emplace_back(sqlite3_column_double(raw, column));
          break;
        case SQLITE_NULL:
          row.values.emplace_back(nullptr);
          break;
        default: {
          auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
          int size = sqlite3_column_bytes(raw, column);
          row.values.emplace_back(std::string(text ? text : "", size));
        }
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<Row>> Database::query(std::string_view sql,
                                         std::initializer_list<Value> params) {
  return execute(sql, params, true);
}

Result<std::optional<Row>> Database::queryOne(std::string_view sql,
                                              std::initializer_list<Value> params) {
  TRY_ASSIGN(auto rows, execute(sql, params, true));
  if (rows.empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(rows.front()));
}

Result<int64_t> Database::run(std::string_view sql, std::initializer_list<Value> params) {
  std::lock_guard lock(mutex_);
  TRY_STATUS(execute(sql, params, false));
  return static_cast<int64_t>(sqlite3_changes(handle_));
}

Result<int64_t> Database::insert(std::string_view sql, std::initializer_list<Value> params) {
  std::lock_guard lock(mutex_);
  TRY_STATUS(execute(sql, params, false));
  return static_cast<int64_t>(sqlite3_last_insert_rowid(handle_));
}

Database::Transaction::Transaction(Database& db) : db_(db), lock_(db.mutex_) {}

Database::Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_.handle_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> Database::Transaction::begin() {
  TRY_STATUS(db_.execScript("BEGIN IMMEDIATE"));
  open_ = true;
  return {};
}

Result<void> Database::Transaction::commit() {
  TRY_STATUS(db_.execScript("COMMIT"));
  open_ = false;
  return {};
}

}  // namespace zuvo::store
