#include "store/data/postgres_database.h"

#include <libpq-fe.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/log.h"

namespace zuvo::store {

namespace {

using Clock = std::chrono::steady_clock;

// How long the store waits on the server, so that one that stops answering (frozen, out of
// connections, a lock held by a stuck transaction) costs a request a few seconds and a 503,
// never a worker held for as long as the server is gone. The server ends its own statements
// and lock waits first; the store's own deadline covers a server that ends nothing.
constexpr auto connectWait = std::chrono::seconds(3);
constexpr auto poolWait = std::chrono::seconds(5);
constexpr auto answerWait = std::chrono::seconds(7);
// After a wait ran out, this long without another try: one request in a few pays the wait
// while the server is stalled, the others are answered at once.
constexpr auto retryGap = std::chrono::seconds(2);
// Set on every connection (after the address's own options, which they replace).
constexpr const char* sessionLimits = "-c statement_timeout=5s -c lock_timeout=3s";

struct ConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using ConnectionHandle = std::unique_ptr<PGconn, ConnectionCloser>;

struct ResultCloser {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ResultHandle = std::unique_ptr<PGresult, ResultCloser>;

// Type oids from PostgreSQL's catalogue (pg_type.dat); they never change.
constexpr Oid boolOid = 16, int8Oid = 20, int2Oid = 21, int4Oid = 23, float4Oid = 700,
              float8Oid = 701, numericOid = 1700;

Value valueOf(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return nullptr;
  const char* text = PQgetvalue(result, row, column);
  int length = PQgetlength(result, row, column);
  switch (PQftype(result, column)) {
    case boolOid:
      return int64_t(text[0] == 't' ? 1 : 0);
    case int2Oid:
    case int4Oid:
    case int8Oid: {
      int64_t number = 0;
      std::from_chars(text, text + length, number);
      return number;
    }
    case float4Oid:
    case float8Oid:
    case numericOid: {
      double number = 0;
      std::from_chars(text, text + length, number);
      return number;
    }
    default:
      return std::string(text, static_cast<size_t>(length));
  }
}

std::string faultText(PGconn* connection, const PGresult* result, std::string_view sql) {
  const char* message = result ? PQresultErrorMessage(result) : PQerrorMessage(connection);
  if ((!message || !*message) && connection) message = PQerrorMessage(connection);
  std::string detail = "postgresql: " + std::string(message ? message : "?");
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  detail += " in ";
  detail += sql.substr(0, 80);
  return detail;
}

// The server can't be reached, is going away, or is too slow to answer: the connection
// broke, the server refused it while starting or stopping (SQLSTATE class 08, 57P01-57P03),
// or it ended a statement that ran or waited for a lock past its limit (57014, 55P03).
bool lostServer(PGconn* connection, const PGresult* result) {
  if (!connection || PQstatus(connection) != CONNECTION_OK) return true;
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  if (!state) return !result;
  std::string_view code(state);
  return code.starts_with("08") || code == "57P01" || code == "57P02" || code == "57P03" ||
         code == "57014" || code == "55P03";
}

// Waits until the connection's socket is ready for `events`; false when the deadline passed
// first or the socket failed.
bool waitFor(PGconn* connection, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watch{PQsocket(connection), events, 0};
    if (watch.fd < 0) return false;
    int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// A statement's outcome: its result (the first failed one of a script, else the last), or
// none when it couldn't be sent; `late` when the answer didn't come before the deadline,
// which leaves the connection unusable (it is dropped when handed back).
struct Outcome {
  ResultHandle result;
  bool late = false;
};

// Sends what a statement left queued (the connection doesn't block), then collects what it
// gives, up to the deadline.
Outcome collect(PGconn* connection, Clock::time_point deadline) {
  Outcome outcome;
  for (int left = PQflush(connection); left != 0; left = PQflush(connection)) {
    if (left < 0) return outcome;
    if (!waitFor(connection, POLLOUT | POLLIN, deadline)) {
      outcome.late = PQstatus(connection) == CONNECTION_OK;
      return outcome;
    }
    if (!PQconsumeInput(connection)) return outcome;
  }
  for (;;) {
    while (PQisBusy(connection)) {
      if (!waitFor(connection, POLLIN, deadline)) {
        outcome.late = PQstatus(connection) == CONNECTION_OK;
        outcome.result.reset();
        return outcome;
      }
      if (!PQconsumeInput(connection)) break;
    }
    PGresult* next = PQgetResult(connection);
    if (!next) return outcome;
    auto status = PQresultStatus(next);
    bool failed = status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
    bool keptFailure = outcome.result && PQresultStatus(outcome.result.get()) != PGRES_COMMAND_OK &&
                       PQresultStatus(outcome.result.get()) != PGRES_TUPLES_OK;
    if (keptFailure && !failed) {
      PQclear(next);
    } else {
      outcome.result.reset(next);
    }
    if (PQstatus(connection) != CONNECTION_OK) return outcome;
  }
}

// Runs text without parameters (BEGIN, COMMIT, a script) within the deadline.
Outcome runText(PGconn* connection, const char* text, Clock::time_point deadline) {
  if (!PQsendQuery(connection, text)) return {};
  return collect(connection, deadline);
}

bool succeeded(const Outcome& outcome) {
  if (!outcome.result) return false;
  auto status = PQresultStatus(outcome.result.get());
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::unexpected<Error> sqlFault(PGconn* connection, const PGresult* result, std::string_view sql) {
  std::string detail = faultText(connection, result, sql);
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  // unique_violation, serialization_failure, deadlock_detected
  if (state && (std::string_view(state) == "23505" || std::string_view(state) == "40001" ||
                std::string_view(state) == "40P01")) {
    return std::unexpected(conflictError(detail));
  }
  return serverFault(detail);
}

// Only a statement that changes nothing may run again after its connection broke: a
// change may have been made before the break.
bool readOnly(std::string_view sql) {
  return sql.starts_with("SELECT ") || sql.starts_with("SELECT\n");
}

// An idle connection the server closed (a restart) has its goodbye waiting in the socket.
// The server sends an idle connection nothing else we'd miss (we LISTEN to nothing), so
// anything to read, or a closed socket, means the connection is not to be used again.
bool stillOpen(PGconn* connection) {
  if (PQstatus(connection) != CONNECTION_OK) return false;
  pollfd watch{PQsocket(connection), POLLIN, 0};
  if (watch.fd < 0) return false;
  return ::poll(&watch, 1, 0) == 0;
}

// The server's notices (and its goodbye when it ends a connection) would go to standard
// error as they are; a failed statement reports its own error instead.
void ignoreNotice(void*, const char*) {}

class PostgresDatabase;

// The connection a thread's transaction holds, so that its statements run inside it.
struct Pinned {
  const PostgresDatabase* owner = nullptr;
  PGconn* connection = nullptr;
};
thread_local Pinned pinned;

class PostgresDatabase final : public Database {
 public:
  PostgresDatabase(std::string url, size_t most) : url_(std::move(url)), most_(most) {}

  Result<void> start() {
    TRY_ASSIGN(auto first, connect());
    idle_.push_back(std::move(first));
    made_ = 1;
    return {};
  }

  Dialect dialect() const override { return Dialect::postgresql; }

  Result<std::vector<Row>> query(std::string_view sql,
                                 std::initializer_list<Value> params) override {
    TRY_ASSIGN(auto result, execute(sql, params));
    std::vector<Row> rows;
    int count = PQntuples(result.get());
    int columns = PQnfields(result.get());
    rows.reserve(static_cast<size_t>(count));
    for (int row = 0; row < count; row++) {
      Row out;
      out.values.reserve(static_cast<size_t>(columns));
      for (int column = 0; column < columns; column++)
        out.values.push_back(valueOf(result.get(), row, column));
      rows.push_back(std::move(out));
    }
    return rows;
  }

  Result<int64_t> run(std::string_view sql, std::initializer_list<Value> params) override {
    TRY_ASSIGN(auto result, execute(sql, params));
    const char* changed = PQcmdTuples(result.get());
    int64_t count = 0;
    if (changed) std::from_chars(changed, changed + std::char_traits<char>::length(changed), count);
    return count;
  }

  Result<int64_t> insert(std::string_view sql, std::initializer_list<Value> params) override {
    std::string returning = std::string(sql) + " RETURNING id";
    TRY_ASSIGN(auto result, execute(returning, params));
    if (PQntuples(result.get()) != 1)
      return serverFault("postgresql: no id from " + returning.substr(0, 80));
    return std::get<int64_t>(valueOf(result.get(), 0, 0));
  }

  Result<void> execScript(std::string_view sql) override {
    Turn turn(*this);
    TRY_STATUS(turn.check());
    Lease lease(*this);
    TRY_STATUS(lease.acquire());
    std::string text(sql);
    Outcome outcome = runText(lease.get(), text.c_str(), Clock::now() + answerWait);
    if (!succeeded(outcome)) return fault(lease.get(), outcome, sql);
    reached();
    return {};
  }

  Result<std::unique_ptr<Transaction>> begin() override;

  // A statement's failure: "unavailable" (503) when the server was lost, counted into the
  // outage; otherwise a server fault, or a conflict the caller expects.
  std::unexpected<Error> fault(PGconn* connection, const Outcome& outcome, std::string_view sql) {
    if (outcome.late) {
      stall();
      return unavailable("postgresql: no answer in " + std::to_string(answerWait.count()) +
                         " s to " + std::string(sql.substr(0, 80)));
    }
    const PGresult* result = outcome.result.get();
    if (lostServer(connection, result)) return unavailable(faultText(connection, result, sql));
    return sqlFault(connection, result, sql);
  }

  // An outage is logged once when it starts and once when it ends, with the number of
  // statements refused meanwhile: during one every request fails, and a line each would
  // bury the log.
  std::unexpected<Error> unavailable(const std::string& detail) {
    {
      std::lock_guard lock(outageMutex_);
      if (refused_++ == 0) {
        down_ = true;
        logLine("database unavailable: " + detail);
      }
    }
    return std::unexpected(
        apiError(503, "unavailable", "ร้านติดต่อฐานข้อมูลไม่ได้ชั่วคราว รอสักครู่แล้วลองใหม่"));
  }

  // A wait on the server ran out.
  void stall() {
    lastStall_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    stalled_.store(true, std::memory_order_relaxed);
  }

  // A statement went through: ends an outage, if one was on.
  void reached() {
    stalled_.store(false, std::memory_order_relaxed);
    if (!down_.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(outageMutex_);
    if (!down_) return;
    down_ = false;
    logLine("database reachable again after " + std::to_string(refused_) + " refused statements");
    refused_ = 0;
  }

  // While the server is stalled (a wait on it ran out), one caller at a time, and none for
  // retryGap after a wait ran out, waits on it to find out whether it is back; the others are
  // answered at once instead of each holding a worker for the whole wait.
  class Turn {
   public:
    explicit Turn(PostgresDatabase& db) : db_(db) {}
    ~Turn() {
      if (probing_) db_.probing_ = false;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    Result<void> check() {
      if (!db_.stalled_.load(std::memory_order_relaxed)) return {};
      Clock::time_point last(Clock::duration(db_.lastStall_.load(std::memory_order_relaxed)));
      if (Clock::now() - last < retryGap || db_.probing_.exchange(true)) {
        return db_.unavailable("postgresql: stalled, not tried again yet");
      }
      probing_ = true;
      return {};
    }

   private:
    PostgresDatabase& db_;
    bool probing_ = false;
  };

  // A connection for one statement, or the one the thread's transaction holds.
  class Lease {
   public:
    explicit Lease(PostgresDatabase& db) : db_(db) {}
    ~Lease() { release(); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    Result<void> acquire() {
      if (pinned.owner == &db_) {
        borrowed_ = pinned.connection;
        return {};
      }
      TRY_ASSIGN(owned_, db_.take());
      borrowed_ = owned_.get();
      return {};
    }
    PGconn* get() const { return borrowed_; }
    // Hands the connection back now (a transaction that has ended).
    void release() {
      if (owned_) db_.give(std::move(owned_));
      borrowed_ = nullptr;
    }

   private:
    PostgresDatabase& db_;
    ConnectionHandle owned_;
    PGconn* borrowed_ = nullptr;
  };

 private:
  // Connects within connectWait, however long the server takes to answer (or never does).
  Result<ConnectionHandle> connect() {
    const char* keywords[] = {"dbname", "options", nullptr};
    const char* values[] = {url_.c_str(), sessionLimits, nullptr};
    ConnectionHandle connection(PQconnectStartParams(keywords, values, 1));
    auto failed = [&connection](std::string message) {
      if (connection && *PQerrorMessage(connection.get()))
        message = PQerrorMessage(connection.get());
      while (!message.empty() && message.back() == '\n') message.pop_back();
      return zuvo::fail("postgresql: connect: " + message);
    };
    if (!connection) return failed("out of memory");
    if (PQstatus(connection.get()) == CONNECTION_BAD) return failed("refused");
    auto deadline = Clock::now() + connectWait;
    auto state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
      if (state == PGRES_POLLING_FAILED) return failed("refused");
      short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
      if (!waitFor(connection.get(), events, deadline)) {
        stall();
        return zuvo::fail("postgresql: connect: no answer in " +
                          std::to_string(connectWait.count()) + " s");
      }
      state = PQconnectPoll(connection.get());
    }
    PQsetNoticeProcessor(connection.get(), ignoreNotice, nullptr);
    // A large statement to a server that stopped reading would block in the send, past any
    // deadline; see collect().
    if (PQsetnonblocking(connection.get(), 1) != 0) return failed("nonblocking");
    return connection;
  }

  // Waits for an idle connection, or opens one while fewer than `most_` are open; gives up
  // after poolWait, when every connection has been busy that long.
  Result<ConnectionHandle> take() {
    {
      std::unique_lock lock(mutex_);
      auto deadline = Clock::now() + poolWait;
      for (;;) {
        if (!idleReady_.wait_until(lock, deadline,
                                   [this] { return !idle_.empty() || made_ < most_; })) {
          lock.unlock();
          return unavailable("postgresql: every connection busy for " +
                             std::to_string(poolWait.count()) + " s");
        }
        if (idle_.empty()) break;
        ConnectionHandle connection = std::move(idle_.back());
        idle_.pop_back();
        if (stillOpen(connection.get())) return connection;
        made_--;  // closed by the server while idle: dropped, and another tried
      }
      made_++;
    }
    auto made = connect();
    if (!made) {
      {
        std::lock_guard lock(mutex_);
        made_--;
        idleReady_.notify_one();
      }
      return unavailable(made.error().message);
    }
    return made;
  }

  // A connection that broke (the server restarted) is dropped; the next take opens another.
  void give(ConnectionHandle connection) {
    std::lock_guard lock(mutex_);
    if (PQstatus(connection.get()) == CONNECTION_OK &&
        PQtransactionStatus(connection.get()) == PQTRANS_IDLE) {
      idle_.push_back(std::move(connection));
    } else {
      made_--;
    }
    idleReady_.notify_one();
  }

  Result<ResultHandle> execute(std::string_view sql, std::initializer_list<Value> params) {
    std::string numbered = numberedPlaceholders(sql);
    std::vector<std::string> texts;
    std::vector<const char*> values;
    texts.reserve(params.size());
    for (const Value& param : params) {
      if (std::holds_alternative<std::nullptr_t>(param)) {
        texts.emplace_back();
      } else if (auto* number = std::get_if<int64_t>(&param)) {
        texts.push_back(std::to_string(*number));
      } else if (auto* real = std::get_if<double>(&param)) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.17g", *real);
        texts.emplace_back(buffer);
      } else {
        texts.push_back(std::get<std::string>(param));
      }
    }
    size_t index = 0;
    for (const Value& param : params) {
      values.push_back(std::holds_alternative<std::nullptr_t>(param) ? nullptr
                                                                     : texts[index].c_str());
      index++;
    }
    // A connection the server dropped between the idle check and the statement costs a read
    // one more try on another connection; outside a transaction only, where nothing
    // earlier is lost with it.
    bool again = pinned.owner != this && readOnly(sql);
    Turn turn(*this);
    TRY_STATUS(turn.check());
    for (;;) {
      Lease lease(*this);
      TRY_STATUS(lease.acquire());
      Outcome outcome;
      if (PQsendQueryParams(lease.get(), numbered.c_str(), static_cast<int>(values.size()), nullptr,
                            values.data(), nullptr, nullptr, 0)) {
        outcome = collect(lease.get(), Clock::now() + answerWait);
      }
      if (succeeded(outcome)) {
        reached();
        return std::move(outcome.result);
      }
      if (again && !outcome.late && PQstatus(lease.get()) != CONNECTION_OK) {
        again = false;
        continue;  // the lease hands the broken connection back, which drops it
      }
      return fault(lease.get(), outcome, sql);
    }
  }

  std::string url_;
  size_t most_;
  std::mutex mutex_;
  std::condition_variable idleReady_;
  std::vector<ConnectionHandle> idle_;
  size_t made_ = 0;
  std::mutex outageMutex_;
  std::atomic<bool> down_ = false;
  int64_t refused_ = 0;
  std::atomic<bool> stalled_ = false;  // a wait ran out, and nothing has gone through since
  std::atomic<bool> probing_ = false;  // a Turn is finding out whether it still is
  std::atomic<Clock::rep> lastStall_ = 0;
};

class PostgresTransaction final : public Database::Transaction {
 public:
  explicit PostgresTransaction(PostgresDatabase& db) : db_(db), lease_(db) {}
  ~PostgresTransaction() override {
    // A connection still waiting on a statement that ran late is dropped as it is handed
    // back, and the server rolls back what it held.
    auto state = lease_.get() ? PQtransactionStatus(lease_.get()) : PQTRANS_UNKNOWN;
    if (open_ && (state == PQTRANS_INTRANS || state == PQTRANS_INERROR)) {
      (void)runText(lease_.get(), "ROLLBACK", Clock::now() + answerWait);
    }
    if (pinned.owner == &db_) pinned = {};
  }

  Result<void> begin() {
    if (pinned.owner == &db_) return serverFault("postgresql: transactions don't nest");
    PostgresDatabase::Turn turn(db_);
    TRY_STATUS(turn.check());
    TRY_STATUS(lease_.acquire());
    Outcome outcome = runText(lease_.get(), "BEGIN", Clock::now() + answerWait);
    if (!succeeded(outcome) && !outcome.late && PQstatus(lease_.get()) != CONNECTION_OK) {
      // Nothing ran yet: one more try on another connection.
      lease_.release();
      TRY_STATUS(lease_.acquire());
      outcome = runText(lease_.get(), "BEGIN", Clock::now() + answerWait);
    }
    if (!succeeded(outcome)) return db_.fault(lease_.get(), outcome, "BEGIN");
    open_ = true;
    pinned = {&db_, lease_.get()};
    return {};
  }

  Result<void> commit() override {
    Outcome outcome = runText(lease_.get(), "COMMIT", Clock::now() + answerWait);
    open_ = false;
    pinned = {};
    // COMMIT of a transaction whose statement failed answers ROLLBACK; the caller stopped at
    // that failure already, so only the server's own refusal is left to report.
    if (!succeeded(outcome)) return db_.fault(lease_.get(), outcome, "COMMIT");
    return {};
  }

 private:
  PostgresDatabase& db_;
  PostgresDatabase::Lease lease_;
  bool open_ = false;
};

Result<std::unique_ptr<Database::Transaction>> PostgresDatabase::begin() {
  auto held = std::make_unique<PostgresTransaction>(*this);
  TRY_STATUS(held->begin());
  return std::unique_ptr<Database::Transaction>(std::move(held));
}

}  // namespace

std::string numberedPlaceholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int next = 1;
  char quote = 0;
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
      out.push_back(c);
    } else if (c == '\'' || c == '"') {
      quote = c;
      out.push_back(c);
    } else if (c == '?') {
      out += "$" + std::to_string(next++);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<std::unique_ptr<Database>> openPostgres(const std::string& url, size_t connections) {
  auto db = std::make_unique<PostgresDatabase>(url, connections < 1 ? 1 : connections);
  TRY_STATUS(db->start());
  return std::unique_ptr<Database>(std::move(db));
}

}  // namespace zuvo::store
