#pragma once
// The store's routes: each group's handlers, and the one table (route_table.cpp) that says
// which method and path run which handler, who may call it and how large a body it takes.

#include "store/http/router.h"
#include "store/routes/exchange.h"
#include "store/store.h"

namespace zuvo::store {

using Handler = Result<json> (*)(Exchange&);
// Reads its body as a stream (a build part).
using StreamHandler = Result<json> (*)(Exchange&, const ContentReader&);

struct SettingsHandlers {
  Handler config, adminSettings, saveSettings;
};
struct AccountHandlers {
  Handler me, login, registerAccount, logout, users;
};
// The OpenID provider's return (provider_callback.cpp).
Result<json> providerCallback(Exchange& exchange);

struct SignInHandlers {
  Handler start, poll, showForm, confirm, providerCallback;
};
struct CatalogHandlers {
  Handler games, claim, picture, uploadPicture, adminGames, createGame, editGame, deleteGame;
};
struct OrderHandlers {
  Handler myOrders, placeOrder, slip, stats, adminOrders, approve, reject;
};
struct BuildHandlers {
  Handler startUpload;
  StreamHandler receivePart;
  Handler finishUpload, abortUpload, download;
  Handler chunkIndex, chunkBatch, chunk;  // what an update downloads in place of the archive
};
struct ReleaseHandlers {
  Handler manifest, file;
};
struct HomePageHandlers {
  Handler homePage, font;
};

SettingsHandlers settingsHandlers();  // config, admin settings
AccountHandlers accountHandlers();    // me, login, register, users
SignInHandlers signInHandlers();      // the store's own sign-in page or the provider's return, poll
CatalogHandlers catalogHandlers();    // games, claim, pictures
OrderHandlers orderHandlers();        // orders, slips, review
BuildHandlers buildHandlers();        // upload, download
ReleaseHandlers releaseHandlers();    // manifest, launcher files
HomePageHandlers homePageHandlers();  // "/" and its fonts

// Cheap looks at a request before it queues for the password threads: false when it will
// hash nothing (see Route::needsPasswordWork).
bool loginNeedsHashing(Store& store, const Request& request);
bool registerNeedsHashing(Store& store, const Request& request);
bool signInFormNeedsHashing(Store& store, const Request& request);

// Every route of the store, with the server's error answers and request log.
void addRoutes(Router& router, Store& store);

}  // namespace zuvo::store
