/*
 * Sets an owner's password from the command line. The arguments name the data folder, an optional
 * database and the owner's address, and the password is the first line of standard input. The
 * store is opened with that address among its admins, and then the new hash is saved through the
 * accounts repository. A bad argument or any failure ends with status 2 and a message on standard
 * error; success prints a line and gives 0.
 */
#include "store/signin/owner_password.h"

#include <sodium.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "store/shop/crypto.h"
#include "store/shop/text.h"
#include "store/shop/users.h"
#include "store/store.h"

namespace zuvo::store {

const char* const ownerPasswordUsage =
    "usage: zuvo-store owner-password --data DIR [--database postgresql://...] --admin EMAIL\n"
    "                                 [--name NAME] < password\n"
    "  sets the password of an owner's account (made when missing) and ends its sessions\n";

namespace {

constexpr size_t shortestPassword = 8;
constexpr size_t longestPassword = 256;

int refuse(const std::string& reason) {
  std::fprintf(stderr, "zuvo-store owner-password: %s\n", reason.c_str());
  return 2;
}

}  // namespace

int runOwnerPasswordCommand(int argc, char** argv) {
  Options options;
  std::string email;
  std::string name = "เจ้าของร้าน";
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); i++) {
    // A flag with nothing after it falls to the usage branch, so a trailing --data gives status 2
    // instead of reading past the end.
    bool hasValue = i + 1 < args.size();
    if (args[i] == "--data" && hasValue) {
      options.dataDir = args[++i];
    } else if (args[i] == "--database" && hasValue) {
      options.database = args[++i];
      // This command makes a single save, so the PostgreSQL pool is cut from its default of 16
      // connections to 1.
      options.databaseConnections = 1;
    } else if (args[i] == "--admin" && hasValue) {
      email = asciiLower(trim(args[++i]));
    } else if (args[i] == "--name" && hasValue) {
      name = trim(args[++i]);
    } else {
      std::fputs(ownerPasswordUsage, stderr);
      return 2;
    }
  }
  if (options.dataDir.empty() || !isEmail(email)) {
    std::fputs(ownerPasswordUsage, stderr);
    return 2;
  }
  if (!isDisplayName(name)) return refuse("bad --name");
  std::string password;
  std::getline(std::cin, password);
  // A line ended Windows-style leaves a carriage return, which is not part of the password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // Lengths count bytes, so a password of multibyte UTF-8 characters reaches 8 with fewer
  // characters.
  if (password.size() < shortestPassword || password.size() > longestPassword) {
    return refuse("the password must have 8 to 256 bytes");
  }
  if (sodium_init() < 0) return refuse("libsodium failed to start");
  // The address joins the admins before the store opens, since Store::isOwner needs both the
  // listed address and a proven account.
  options.admins.insert(email);
  auto store = openStore(std::move(options));
  if (!store) return refuse("cannot open the store: " + store.error().message);
  auto hash = hashPassword(password);
  if (!hash) return refuse("password hashing failed");
  auto saved = (*store)->data->accounts.setOwnerPassword(email, name, *hash, nowMillis());
  if (!saved) return refuse(saved.error().message);
  std::printf("owner password set for %s\n", email.c_str());
  return 0;
}

}  // namespace zuvo::store
