#pragma once
// Every group of routes adds itself to the server.

#include <httplib.h>

#include "store/store.h"

namespace zuvo::store {

void addSettingsRoutes(httplib::Server& server, Store& store);   // config, admin settings
void addAccountRoutes(httplib::Server& server, Store& store);    // me, login, register, users
void addSignInRoutes(httplib::Server& server, Store& store);     // Google stand-in page, poll
void addCatalogRoutes(httplib::Server& server, Store& store);    // games, claim, pictures
void addOrderRoutes(httplib::Server& server, Store& store);      // orders, slips, review
void addBuildRoutes(httplib::Server& server, Store& store);      // upload, download
void addReleaseRoutes(httplib::Server& server, Store& store);    // manifest, launcher files
void addHomePageRoutes(httplib::Server& server, Store& store);   // "/" and its fonts

}  // namespace zuvo::store
