#pragma once
// The account on this computer: the pages' store calls, who is signed in, e-mail sign-in,
// sign-out, and the browser-based sign-in that polls the store until the person has picked
// an account. A refused token signs the person out.
//
// Threads: every method may run on any thread; one browser sign-in runs at a time (a new
// one cancels the one before), guarded by the Account's own lock.

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"
#include "core/state_file.h"
#include "core/store_client/api.h"
#include "core/store_client/raw_json.h"

namespace zuvo {

class Shell;

class Account {
 public:
  // `openBrowser` shows a web page to the person; `bringToFront` raises the window once
  // the browser sign-in has finished.
  Account(const StoreClient& store, StateFile& state,
          std::function<void(const std::string& url)> openBrowser,
          std::function<void()> bringToFront);

  // A call of the pages to a path below "/api/".
  Result<RawJson> request(const std::string& method, const std::string& path,
                          const nlohmann::json& body);
  // The same for a GET whose last answer the caller keeps (see StoreClient::getUnlessKept).
  Result<TaggedAnswer> getUnlessKept(const std::string& path,
                                     const std::optional<TaggedAnswer>& kept);
  Result<RawJson> me();
  Result<RawJson> login(const std::string& email, const std::string& password);
  Result<RawJson> registerAccount(const std::string& email, const std::string& name,
                                  const std::string& password);
  void logout();
  Result<RawJson> googleLogin();
  void cancelGoogleLogin();

 private:
  Result<RawJson> signIn(const std::string& path, const nlohmann::json& body);

  const StoreClient& store_;
  StateFile& state_;
  std::function<void(const std::string&)> openBrowser_;
  std::function<void()> bringToFront_;
  std::mutex mu_;
  std::function<void()> cancelLogin_;  // cancels the browser sign-in that is waiting
};

// Opens a web address (http or https only) in the person's browser through the shell.
void openWebPage(Shell* shell, const std::string& url);

}  // namespace zuvo
