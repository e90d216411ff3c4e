#include "store/data/migrations.h"

#include <regex>

#include "base/log.h"
#include "base/text.h"
#include "store/data/transaction.h"

namespace zuvo::store::data {

namespace {

// Written once for both back ends in SQLite's words; postgresqlText() turns the few that
// differ into PostgreSQL's. Money is baht as REAL (double precision); moments are milliseconds
// since 1970; files named by a row are written (and synced) before the row. A migration is
// never edited once released: a change is a new one at the end.
constexpr std::string_view version1 = R"sql(
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  password_hash TEXT,
  created_at INTEGER NOT NULL
);
-- Accounts that may hold the owner's role when their address is named with --admin: made or
-- taken back by the owner-password command, or vouched for by the provider.
CREATE TABLE IF NOT EXISTS owner_accounts (
  user_id INTEGER PRIMARY KEY REFERENCES users(id),
  since INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sign_ins (
  login_id TEXT PRIMARY KEY,
  poll_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  user_id INTEGER REFERENCES users(id),
  loopback_port INTEGER,
  proof_hash TEXT
);
CREATE TABLE IF NOT EXISTS identities (
  issuer TEXT NOT NULL,
  subject TEXT NOT NULL,
  user_id INTEGER NOT NULL REFERENCES users(id),
  created_at INTEGER NOT NULL,
  PRIMARY KEY (issuer, subject)
);
CREATE INDEX IF NOT EXISTS identities_by_user ON identities(user_id);
CREATE TABLE IF NOT EXISTS provider_sign_ins (
  state TEXT PRIMARY KEY,
  login_id TEXT NOT NULL UNIQUE,
  nonce TEXT NOT NULL,
  code_verifier TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0,
  failure TEXT
);
CREATE TABLE IF NOT EXISTS images (
  id TEXT PRIMARY KEY,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS games (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  kind TEXT NOT NULL,
  tagline TEXT NOT NULL,
  description TEXT NOT NULL,
  cover_id TEXT,
  shots TEXT NOT NULL,
  price_lifetime REAL,
  published INTEGER NOT NULL,
  sort INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS builds (
  game_id TEXT NOT NULL,
  platform TEXT NOT NULL,
  version TEXT NOT NULL,
  size INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  entry TEXT NOT NULL,
  file TEXT NOT NULL,
  uploaded_at INTEGER NOT NULL,
  PRIMARY KEY (game_id, platform)
);
CREATE TABLE IF NOT EXISTS releases (
  platform TEXT PRIMARY KEY,
  version TEXT NOT NULL,
  notes TEXT NOT NULL,
  size INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  sig TEXT NOT NULL,
  entry TEXT NOT NULL,
  file TEXT NOT NULL,
  uploaded_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS uploads (
  upload_id TEXT PRIMARY KEY,
  key TEXT NOT NULL,
  game_id TEXT NOT NULL,
  platform TEXT NOT NULL,
  version TEXT NOT NULL,
  entry TEXT NOT NULL,
  signed INTEGER NOT NULL,
  user_id INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS upload_parts (
  upload_id TEXT NOT NULL,
  part INTEGER NOT NULL,
  size INTEGER NOT NULL,
  etag TEXT NOT NULL,
  PRIMARY KEY (upload_id, part)
);
CREATE TABLE IF NOT EXISTS orders (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  game_id TEXT NOT NULL,
  game_title TEXT NOT NULL,
  kind TEXT NOT NULL,
  amount REAL NOT NULL,
  status TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  auto_note TEXT NOT NULL DEFAULT '',
  slip_sha256 TEXT NOT NULL,
  slip_mime TEXT NOT NULL,
  slip_file TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  decided_at INTEGER
);
CREATE INDEX IF NOT EXISTS orders_by_user ON orders(user_id, created_at);
CREATE INDEX IF NOT EXISTS orders_by_slip ON orders(slip_sha256);
CREATE INDEX IF NOT EXISTS orders_by_status ON orders(status, created_at);
CREATE TABLE IF NOT EXISTS licenses (
  user_id INTEGER NOT NULL REFERENCES users(id),
  game_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  order_id INTEGER,
  granted_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, game_id)
);
)sql";

// Races the database settles: one approved order per customer and game, however many
// processes approve or order at once; a password change ends sign-ins that checked the old
// password (see AccountRepository::addSession). Failed password checks and sign-in starts
// are counted here so that every store process sees the same counts.
constexpr std::string_view version2 = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS orders_one_approved ON orders(user_id, game_id) WHERE status = 'approved';
ALTER TABLE users ADD COLUMN password_version INTEGER NOT NULL DEFAULT 0;
CREATE TABLE IF NOT EXISTS limit_counts (
  key TEXT PRIMARY KEY,
  events INTEGER NOT NULL,
  window_started INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS limit_counts_by_start ON limit_counts(window_started);
CREATE TABLE IF NOT EXISTS limit_buckets (
  key TEXT PRIMARY KEY,
  tokens REAL NOT NULL,
  updated INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS limit_buckets_by_update ON limit_buckets(updated);
)sql";

// A sign-in confirmed with a password remembers the password's version, so that the session
// its poll makes later is refused when the password changed in between.
constexpr std::string_view version3 = R"sql(
ALTER TABLE sign_ins ADD COLUMN password_version INTEGER;
)sql";

// A build's unpacked size (its entries' uncompressed sizes), for the launcher's room check;
// 0 for builds from before, measured when they are next sent.
constexpr std::string_view version4 = R"sql(
ALTER TABLE builds ADD COLUMN unpacked_size INTEGER NOT NULL DEFAULT 0;
)sql";

// The catalogue's version: bumped in the transaction of every change to what the shop's
// game list shows, so that each store process can tell with one small read whether its
// prepared copy of the list is still current.
constexpr std::string_view version5 = R"sql(
CREATE TABLE IF NOT EXISTS catalogue_version (
  one INTEGER PRIMARY KEY CHECK (one = 1),
  version INTEGER NOT NULL
);
INSERT INTO catalogue_version (one, version) VALUES (1, 1) ON CONFLICT DO NOTHING;
)sql";

struct Migration {
  int version;
  std::string_view sql;
};
constexpr Migration migrations[] = {
    {1, version1}, {2, version2}, {3, version3}, {4, version4}, {5, version5}};

std::string postgresqlText(std::string_view sql) {
  std::string text(sql);
  text = std::regex_replace(text, std::regex(R"(\bid INTEGER PRIMARY KEY\b)"),
                            "id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
  text = std::regex_replace(text, std::regex(R"(\bINTEGER\b)"), "BIGINT");
  text = std::regex_replace(text, std::regex(R"(\bREAL\b)"), "DOUBLE PRECISION");
  return text;
}

// Folders from before migrations were counted hold version 1's tables already (its
// statements make only what is missing), perhaps with a sign_ins table from before the
// launcher's loopback return. Sign-ins last minutes, so that table is just remade.
Result<void> remakeOldSignIns(Database& database) {
  if (database.dialect() != Dialect::sqlite) return {};
  TRY_ASSIGN(
      auto proofColumn,
      database.queryOne("SELECT 1 FROM pragma_table_info('sign_ins') WHERE name = 'proof_hash'"));
  if (proofColumn) return {};
  TRY_STATUS(database.execScript("DROP TABLE sign_ins;"));
  return database.execScript(version1);
}

// Any number of processes may start at once: the first to take the lock migrates, the
// others then find nothing left to do. PostgreSQL's lock is an advisory one held to the end
// of the transaction; SQLite's is the write lock that BEGIN IMMEDIATE takes.
constexpr int64_t migrationLock = 0x7a75766f;  // any number of our own

}  // namespace

Result<int> migrate(Database& database) {
  TRY_ASSIGN(auto transaction, Transaction::begin(database));
  bool postgresql = database.dialect() == Dialect::postgresql;
  if (postgresql) TRY_STATUS(database.query("SELECT pg_advisory_xact_lock(?)", {migrationLock}));
  auto dialectText = [&](std::string_view sql) {
    return postgresql ? postgresqlText(sql) : std::string(sql);
  };
  TRY_STATUS(database.execScript(dialectText(
      "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER NOT NULL PRIMARY KEY, "
      "applied_at INTEGER NOT NULL)")));
  TRY_ASSIGN(auto row, database.queryOne("SELECT MAX(version) FROM schema_migrations"));
  int current = row && !row->isNull(0) ? static_cast<int>(row->integer(0)) : 0;
  // A newer store migrated it already: this one would not know what its tables mean.
  if (current > std::end(migrations)[-1].version) {
    return serverFault("the database is at version " + std::to_string(current) +
                       ", newer than this store knows (" +
                       std::to_string(std::end(migrations)[-1].version) + ")");
  }
  int newest = current;
  for (const Migration& migration : migrations) {
    if (migration.version <= current) continue;
    TRY_STATUS(database.execScript(dialectText(migration.sql)));
    if (migration.version == 1) TRY_STATUS(remakeOldSignIns(database));
    TRY_STATUS(database.run("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)",
                            {int64_t(migration.version), nowMillis()}));
    logLine("database migrated to version " + std::to_string(migration.version));
    newest = migration.version;
  }
  TRY_STATUS(transaction.commit());
  return newest;
}

}  // namespace zuvo::store::data
