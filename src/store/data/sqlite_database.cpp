/*
 * Implements the Database interface over one SQLite connection shared by all threads. The
 * connection is opened in serialized mode, and every call also takes a recursive mutex. execute
 * prepares, binds and steps a statement and is the path for query, run and insert, which read the
 * change count or row id while still holding the lock. A transaction holds the mutex for its whole
 * life, so other threads wait while the thread that began it can still run statements. Errors are
 * sorted into busy (503), unique or primary-key conflicts, and server faults.
 */
#include "store/data/sqlite_database.h"

#include <chrono>
#include <memory>
#include <thread>

#include "base/log.h"

namespace zuvo::store {

namespace {

struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// Another process held the write lock past the busy wait (5 s): the database is unavailable
// for now, as when PostgreSQL's lock wait runs out, and the request may be tried again.
bool busy(sqlite3* handle) {
  // Masking the low byte turns an extended code into its primary one; for example,
  // SQLITE_BUSY_SNAPSHOT (517) counts as SQLITE_BUSY (5).
  int code = sqlite3_errcode(handle) & 0xff;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

std::unexpected<Error> busyFault(const std::string& detail) {
  logLine("database busy: " + detail);
  return std::unexpected(apiError(503, "unavailable", "ร้านติดต่อฐานข้อมูลไม่ได้ชั่วคราว รอสักครู่แล้วลองใหม่"));
}

std::unexpected<Error> sqlFault(sqlite3* handle, std::string_view sql) {
  std::string detail = "sqlite: ";
  detail += sqlite3_errmsg(handle);
  detail += " in ";
  detail += sql.substr(0, 80);
  if (busy(handle)) return busyFault(detail);
  int code = sqlite3_extended_errcode(handle);
  // Only unique and primary-key violations become conflicts; any other failure, such as a foreign
  // key or NOT NULL violation, is a server fault.
  if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) {
    return std::unexpected(conflictError(detail));
  }
  return serverFault(detail);
}

}  // namespace

Result<std::unique_ptr<Database>> SqliteDatabase::open(const std::filesystem::path& file) {
  sqlite3* handle = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  // On failure SQLite may still hand back a handle carrying the error message, and that handle
  // must be closed; a null handle means allocation failed.
  if (sqlite3_open_v2(file.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
    std::string detail = "open database " + file.string() + ": " +
                         (handle ? sqlite3_errmsg(handle) : "out of memory");
    sqlite3_close(handle);
    return serverFault(detail);
  }
  // The handle is owned from here on, so any later return closes it through the destructor.
  std::unique_ptr<SqliteDatabase> db(new SqliteDatabase(handle));
  sqlite3_busy_timeout(handle, 5000);
  // WAL for readers beside the writer; FULL sync so an accepted order survives a power cut.
  // Turning a new file to WAL needs it alone for a moment, and a process starting beside
  // another one is told "locked" at once (the busy wait doesn't cover it): it tries again.
  Result<void> set;
  // Fifty tries 100 ms apart give up after about 5 s, matching the busy timeout. Only SQLITE_BUSY
  // is retried; any other error ends the loop at once.
  for (int tries = 0; tries < 50; tries++) {
    set =
        db->execScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    if (set || (sqlite3_errcode(handle) & 0xff) != SQLITE_BUSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  TRY_STATUS(set);
  return std::unique_ptr<Database>(std::move(db));
}

SqliteDatabase::~SqliteDatabase() {
  sqlite3_close(handle_);
}

Result<void> SqliteDatabase::execScript(std::string_view sql) {
  std::lock_guard lock(mutex_);
  // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise.
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string detail = std::string("sqlite: ") + (message ? message : "?");
    sqlite3_free(message);
    if (busy(handle_)) return busyFault(detail);
    return serverFault(detail);
  }
  return {};
}

Result<std::vector<Row>> SqliteDatabase::execute(std::string_view sql,
                                                 std::initializer_list<Value> params,
                                                 bool collect) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* raw = nullptr;
  // Passing the length lets SQLite read the view without needing a terminator.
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
      // SQLITE_TRANSIENT makes SQLite copy the text, so the bound string need not outlive this
      // call.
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
    // Statements run only for their effect are still stepped to SQLITE_DONE, so the whole change
    // is made; only reading the rows is skipped.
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
          // Text and blob columns land here. The pointer is fetched before the byte count, and a
          // null pointer from an empty value becomes an empty string.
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

Result<std::vector<Row>> SqliteDatabase::query(std::string_view sql,
                                               std::initializer_list<Value> params) {
  return execute(sql, params, true);
}

Result<int64_t> SqliteDatabase::run(std::string_view sql, std::initializer_list<Value> params) {
  // The mutex is recursive, so execute takes it again. Holding it across both calls stops another
  // thread's statement from changing sqlite3_changes before it is read.
  std::lock_guard lock(mutex_);
  TRY_STATUS(execute(sql, params, false));
  return static_cast<int64_t>(sqlite3_changes(handle_));
}

Result<int64_t> SqliteDatabase::insert(std::string_view sql, std::initializer_list<Value> params) {
  // The lock is held across both calls for the same reason as in run, here to protect the last
  // inserted row id.
  std::lock_guard lock(mutex_);
  TRY_STATUS(execute(sql, params, false));
  return static_cast<int64_t>(sqlite3_last_insert_rowid(handle_));
}

// BEGIN IMMEDIATE takes the file's write lock at once, so a transaction that reads and then
// writes never fails half-way because another process wrote first.
class SqliteDatabase::HeldTransaction final : public Database::Transaction {
 public:
  // The mutex is taken at construction and released only when lock_ is destroyed, after the
  // destructor body has run, so ROLLBACK also runs under it.
  explicit HeldTransaction(SqliteDatabase& db) : db_(db), lock_(db.mutex_) {}
  ~HeldTransaction() override {
    if (open_) sqlite3_exec(db_.handle_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // open_ becomes true only after BEGIN succeeds, so a failed begin never sends ROLLBACK.
  Result<void> begin() {
    TRY_STATUS(db_.execScript("BEGIN IMMEDIATE"));
    open_ = true;
    return {};
  }
  Result<void> commit() override {
    // If COMMIT fails, open_ stays true and the destructor rolls back.
    TRY_STATUS(db_.execScript("COMMIT"));
    open_ = false;
    return {};
  }

 private:
  SqliteDatabase& db_;
  std::unique_lock<std::recursive_mutex> lock_;
  bool open_ = false;
};

Result<std::unique_ptr<Database::Transaction>> SqliteDatabase::begin() {
  auto held = std::make_unique<HeldTransaction>(*this);
  // If BEGIN fails, held is destroyed on this return and the mutex is released.
  TRY_STATUS(held->begin());
  return std::unique_ptr<Database::Transaction>(std::move(held));
}

}  // namespace zuvo::store
