/*
 * Creates every table and index the store uses from one script. Each statement is guarded by IF
 * NOT EXISTS, so running the script on an existing database adds only what is missing and leaves
 * present tables and their rows as they are. Tables refer to users through user_id. The orders
 * indexes lead with their filter column (user, slip hash or status), with created_at second where
 * present, so a filtered list can come out in time order. The script never alters a table that
 * already exists, so a changed column set needs its own step here, as the sign_ins check below
 * shows.
 */
#include "store/data/schema.h"

namespace zuvo::store::data {

namespace {

// Money is baht as REAL; moments are milliseconds since 1970; files named by a row are
// written (and synced) before the row.
constexpr std::string_view schema = R"sql(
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

}  // namespace

Result<void> createSchema(Database& database) {
  // On a fresh database this first pass makes every table, including sign_ins with proof_hash, so
  // the check below finds the column.
  TRY_STATUS(database.execScript(schema));
  // Sign-ins last minutes: a table from before the launcher's loopback return is just remade.
  TRY_ASSIGN(auto proofColumn, database.queryOne(
      "SELECT 1 FROM pragma_table_info('sign_ins') WHERE name = 'proof_hash'"));
  // A sign_ins table made before proof_hash existed survives the first pass unchanged, because
  // CREATE TABLE IF NOT EXISTS skips it. No row here means the table has that old shape.
  if (!proofColumn) {
    // Any sign-ins in progress are lost with the table. Only the script holds the table's
    // definition, so it has to be run again.
    TRY_STATUS(database.execScript("DROP TABLE sign_ins;"));
    // Running the whole script again recreates only sign_ins, since every other table and index
    // already exists.
    TRY_STATUS(database.execScript(schema));
  }
  // Reached both after a fresh build and when the tables were already up to date.
  return {};
}

}  // namespace zuvo::store::data
