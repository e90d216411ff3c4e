#pragma once
// Every group of routes adds itself to the server.

#include "store/http_server.h"

#include "store/store.h"

namespace zuvo::store {

void addSettingsRoutes(Router& server, Store& store);   // config, admin settings
void addAccountRoutes(Router& server, Store& store);    // me, login, register, users
void addSignInRoutes(Router& server, Store& store);     // Google stand-in page, poll
void addCatalogRoutes(Router& server, Store& store);    // games, claim, pictures
void addOrderRoutes(Router& server, Store& store);      // orders, slips, review
void addBuildRoutes(Router& server, Store& store);      // upload, download
void addReleaseRoutes(Router& server, Store& store);    // manifest, launcher files
void addHomePageRoutes(Router& server, Store& store);   // "/" and its fonts

// Cheap looks at a request before it queues for the password threads: false when it will
// hash nothing (see Router::needsPasswordWork).
bool loginNeedsHashing(Store& store, const Request& request);
bool registerNeedsHashing(Store& store, const Request& request);
bool signInFormNeedsHashing(Store& store, const Request& request);
// Who may send a large body, and which requests may use the password threads.
void addRequestGates(Router& server, Store& store);

}  // namespace zuvo::store
