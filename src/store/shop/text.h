#pragma once
// The store's own text rules: platforms, e-mail addresses, archive entry paths and LIKE
// patterns. The shared helpers (trim, lengths, ids, versions) come along for the routes.

#include <string>
#include <string_view>

#include "base/hex.h"
#include "base/rules.h"
#include "base/text.h"

namespace zuvo::store {

bool isPlatform(std::string_view platform);
bool isEmail(std::string_view email);
// A relative path inside an archive, "/" between parts, no "..", no leading "/".
bool isEntryPath(std::string_view entry);
// Escapes %, _ and \ for a LIKE pattern written with ESCAPE '\'.
std::string likeEscape(std::string_view text);

}  // namespace zuvo::store
