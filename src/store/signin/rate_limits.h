#pragma once
// The store's limits on failed password checks and sign-in starts. Their counts are in the
// database, so they hold across store processes and restarts.
//
// Many players can share one address (a carrier's NAT, an office), so nothing that one
// client can reach locks out an address or an account for long: a password guesser locks
// only the account at its own address. An account that many addresses guess at is slowed
// down, never locked, and only for addresses it doesn't know, each on its own: the owner, at
// an address that signed in to the account before or at a new one, is never held up by
// strangers' guesses.

#include <optional>
#include <string>

#include "base/error.h"
#include "store/data/limits.h"

namespace zuvo::store {

// Password checks for an account (lower-case address) from a client address.
namespace passwords {
// Why this check may not run now (429, Thai), or nothing when it may. `take` books the
// account's slow-down slot; a look-ahead that doesn't run the check passes false.
std::optional<Error> refusal(data::LimitRepository& limits, const std::string& email,
                             const std::string& peer, bool take);
void failed(data::LimitRepository& limits, const std::string& email, const std::string& peer);
void passed(data::LimitRepository& limits, const std::string& email, const std::string& peer);
}  // namespace passwords

// Starts of a browser sign-in from one address; each start stores a row.
bool signInStartAllowed(data::LimitRepository& limits, const std::string& peer);

}  // namespace zuvo::store
