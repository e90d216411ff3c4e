// Every route of the store in one table: method, path, handler, largest body, who may call it.
// The access rule is checked before the handler runs (handlers still ask for the account they
// act for, which costs nothing more: the exchange remembers it).

#include <algorithm>
#include <variant>
#include <vector>

#include "store/routes/routes.h"
#include "store/signin/oidc_signin.h"

namespace zuvo::store {

namespace {

constexpr size_t mebibyte = 1024 * 1024;

enum class Access {
  anyone,
  customer,  // any signed-in account
  owner,     // an account holding the owner's role
};

struct Entry {
  const char* method;
  std::string pattern;
  std::variant<Handler, StreamHandler> handler;
  Access access;
  size_t bodyLimit = smallBodyLimit;
  // Set on routes that hash passwords: whether this request will (see Route).
  bool (*needsPasswordWork)(Store&, const Request&) = nullptr;
  bool withoutDatabase = false;  // see Route
};

constexpr bool withoutDatabase = true;

std::vector<Entry> table(const Store& store) {
  auto settings = settingsHandlers();
  auto accounts = accountHandlers();
  auto signIns = signInHandlers();
  auto catalog = catalogHandlers();
  auto orders = orderHandlers();
  auto builds = buildHandlers();
  auto releases = releaseHandlers();
  auto home = homePageHandlers();
  using enum Access;
  std::vector<Entry> routes = {
      {"GET", "/", home.homePage, anyone},
      {"GET", R"(/fonts/(mitr-(?:thai|latin)-(?:400|600|700)-normal\.woff2))", home.font, anyone,
       smallBodyLimit, nullptr, withoutDatabase},
      {"GET", "/api/config", settings.config, anyone, smallBodyLimit, nullptr, withoutDatabase},
      {"GET", "/api/admin/settings", settings.adminSettings, owner},
      // Body: any of store_name, google (true/false), contact, promptpay_id, promptpay_name.
      {"PUT", "/api/admin/settings", settings.saveSettings, owner},

      {"GET", "/api/me", accounts.me, customer},
      {"POST", "/api/login", accounts.login, anyone, smallBodyLimit, loginNeedsHashing},
      {"POST", "/api/register", accounts.registerAccount, anyone, smallBodyLimit,
       registerNeedsHashing},
      {"POST", "/api/logout", accounts.logout, customer},
      {"GET", "/api/admin/users", accounts.users, owner},

      {"POST", "/api/auth/google/start", signIns.start, anyone},
      {"POST", "/api/auth/google/poll", signIns.poll, anyone},

      {"GET", "/api/games", catalog.games, anyone},
      {"POST", "/api/claim", catalog.claim, customer},
      {"GET", "/api/img/([0-9a-f]{32})", catalog.picture, anyone, smallBodyLimit, nullptr,
       withoutDatabase},
      {"POST", "/api/admin/images", catalog.uploadPicture, owner, 14 * mebibyte},
      {"GET", "/api/admin/games", catalog.adminGames, owner},
      {"POST", "/api/admin/games", catalog.createGame, owner},
      // Any id shape reaches the handler, which answers 404 for ids that can't exist.
      {"PUT", "/api/admin/games/([^/]+)", catalog.editGame, owner},
      {"DELETE", "/api/admin/games/([^/]+)", catalog.deleteGame, owner},

      {"GET", "/api/orders", orders.myOrders, customer},
      {"POST", "/api/orders", orders.placeOrder, customer, 6 * mebibyte},
      {"GET", "/api/orders/([^/]+)/slip", orders.slip, customer},
      {"GET", "/api/admin/stats", orders.stats, owner},
      {"GET", "/api/admin/orders", orders.adminOrders, owner},
      {"POST", "/api/admin/orders/([^/]+)/approve", orders.approve, owner},
      {"POST", "/api/admin/orders/([^/]+)/reject", orders.reject, owner},

      {"POST", "/api/admin/builds/start", builds.startUpload, owner},
      {"PUT", "/api/admin/builds/part", builds.receivePart, owner, 24 * mebibyte},
      {"POST", "/api/admin/builds/finish", builds.finishUpload, owner},
      {"POST", "/api/admin/builds/abort", builds.abortUpload, owner},
      {"GET", "/api/download/([^/]+)/([^/]+)", builds.download, customer},
      {"GET", "/api/index/([^/]+)/([^/]+)", builds.chunkIndex, customer},
      {"POST", "/api/chunks", builds.chunkBatch, customer, 64 * 1024},
      {"GET", "/api/chunks/([^/]+)", builds.chunk, customer},

      {"GET", "/update/latest.json", releases.manifest, anyone},
      {"GET", R"(/update/(win|mac)/([0-9A-Za-z.+-]{1,32})/Zuvo-(win|mac)\.zip)", releases.file,
       anyone},
  };
  // With a provider, it vouches for sign-ins; without one, the store's own page does.
  if (store.provider) {
    routes.push_back({"GET", providerCallbackPath, signIns.providerCallback, anyone});
  } else {
    routes.push_back({"GET", "/signin/([0-9a-f]{32})", signIns.showForm, anyone});
    routes.push_back({"POST", "/signin/([0-9a-f]{32})", signIns.confirm, anyone, smallBodyLimit,
                      signInFormNeedsHashing});
  }
  return routes;
}

Result<void> allowed(Exchange& exchange, Access access) {
  switch (access) {
    case Access::anyone:
      return {};
    case Access::customer:
      TRY_STATUS(exchange.user());
      return {};
    case Access::owner:
      TRY_STATUS(exchange.admin());
      return {};
  }
  return {};
}

// A streamed body is read from the connection as it arrives; otherwise the server has the
// whole body by now, and it is handed over in pieces all the same.
ContentReader bodyReader(const Request& request) {
  if (request.bodyStream) return request.bodyStream;
  return [&request](const std::function<bool(const char*, size_t)>& receive) {
    constexpr size_t piece = 1024 * 1024;
    for (size_t offset = 0; offset < request.body.size(); offset += piece) {
      if (!receive(request.body.data() + offset, std::min(piece, request.body.size() - offset))) {
        return false;
      }
    }
    return true;
  };
}

Route compile(Store& store, const Entry& entry) {
  Route route;
  route.method = entry.method;
  route.pattern = entry.pattern;
  route.bodyLimit = entry.bodyLimit;
  route.streamsBody = std::holds_alternative<StreamHandler>(entry.handler);
  route.withoutDatabase = entry.withoutDatabase;
  route.handler = [&store, handler = entry.handler, access = entry.access](const Request& request,
                                                                           Response& response) {
    Exchange exchange(store, request, response);
    if (auto permitted = allowed(exchange, access); !permitted) {
      return respond(exchange, std::unexpected(permitted.error()));
    }
    if (auto* plain = std::get_if<Handler>(&handler)) return respond(exchange, (*plain)(exchange));
    respond(exchange, std::get<StreamHandler>(handler)(exchange, bodyReader(request)));
  };
  if (entry.bodyLimit > smallBodyLimit) {
    // Strangers never send a large body, so they can't hold the shared budget.
    route.largeBodyRefusal = [&store, access = entry.access](const Request& request) {
      Response unused;
      Exchange exchange(store, request, unused);
      if (!exchange.user()) return 401;
      if (access == Access::owner && !exchange.admin()) return 403;
      return 0;
    };
  }
  if (entry.needsPasswordWork) {
    route.needsPasswordWork = [&store, check = entry.needsPasswordWork](const Request& request) {
      return check(store, request);
    };
  }
  return route;
}

}  // namespace

void addRoutes(Router& router, Store& store) {
  installServerHooks(router);
  for (const Entry& entry : table(store)) router.add(compile(store, entry));
}

}  // namespace zuvo::store
