// Looks at a request before the server commits resources to it: the large-body budget and
// the password threads go only to requests that can use them.

#include "store/exchange.h"
#include "store/routes.h"

namespace zuvo::store {

void addRequestGates(Router& server, Store& store) {
  server.needsPasswordWork = [&store](const Request& request) {
    if (request.path == "/api/login") return loginNeedsHashing(store, request);
    if (request.path == "/api/register") return registerNeedsHashing(store, request);
    return signInFormNeedsHashing(store, request);
  };
  server.largeBodyRefusal = [&store](const Request& request) {
    Response unused;
    Exchange exchange(store, request, unused);
    auto user = exchange.user();
    if (!user) return 401;
    if (request.path.starts_with("/api/admin/") && !user->isAdmin()) return 403;
    return 0;
  };
}

}  // namespace zuvo::store
