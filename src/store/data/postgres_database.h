#pragma once
// The shared back end: a PostgreSQL server reached through libpq, with a pool of connections.
// A statement borrows a connection for its own length; a transaction keeps one for the thread
// that began it until it ends. Nothing here serialises the callers: the server settles their
// races (constraints, row locks).

#include <string>

#include "store/data/database.h"

namespace zuvo::store {

// Connects to `url` (a postgresql:// address) with at most `connections` open at once;
// the first connection is made now, so a wrong address fails at start.
Result<std::unique_ptr<Database>> openPostgres(const std::string& url, size_t connections);

// `sql` with each `?` outside quotes numbered as PostgreSQL's $1, $2, ...
std::string numberedPlaceholders(std::string_view sql);

}  // namespace zuvo::store
