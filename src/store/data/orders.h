#pragma once
// Orders paid with a slip, and the licences (ownership) that approved orders and free claims
// grant. Safe from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/data/database.h"

namespace zuvo::store::data {

struct Order {
  int64_t id = 0;
  int64_t createdAt = 0;
  std::string gameId;
  std::string gameTitle;  // the game's current title, or the one it had when ordered
  std::string kind;
  double amount = 0;
  std::string status;  // pending, approved or rejected
  std::string note;
  std::string autoNote;
  std::optional<int64_t> decidedAt;
  int64_t userId = 0;
  std::string userName;
  std::string userEmail;
  std::string slipMime;
  std::string slipFile;
};

struct NewOrder {
  int64_t userId = 0;
  std::string gameId, gameTitle, kind;
  double amount = 0;
  std::string slipSha256, slipMime, slipFile;
  int64_t createdAt = 0;
};

// How a new order starts: pending, or already approved or rejected with its notes.
struct OrderDecision {
  std::string status = "pending";
  std::string note;
  std::string autoNote;
};

struct Licence {
  std::string gameId;
  std::string kind;
  int64_t grantedAt = 0;
};

enum class Decided { done, missing, alreadyDecided, alreadyOwned };

class OrderRepository {
 public:
  explicit OrderRepository(Database& database) : database_(database) {}

  Result<std::optional<Order>> find(int64_t id);
  // Newest first.
  Result<std::vector<Order>> ofUser(int64_t userId, int64_t most);
  // Pending ones oldest first (the review queue), the others newest first; no status means
  // every order.
  Result<std::vector<Order>> withStatus(const std::optional<std::string>& status, int64_t most);
  Result<int64_t> countPending();
  // Games with an order of the customer waiting for review.
  Result<std::vector<std::string>> pendingGames(int64_t userId);
  Result<bool> anyForGame(const std::string& gameId);
  // Every slip file an order names.
  Result<std::vector<std::string>> slipFiles();

  // The customer's first order for the game that came with this slip, if any.
  Result<std::optional<Order>> sentBefore(int64_t userId, const std::string& gameId,
                                          const std::string& slipSha256);
  // Adds the order unless the customer owns the game, in one transaction with the check and
  // the licence an approved order grants. The decision is made inside it, told of the
  // earliest order that came with the same slip. Gives the order as written (its title as
  // ordered, no customer name or address), or nothing when the game is owned. The same
  // order sent again (same customer, game and slip) is a retry: it gives the first order
  // and adds none.
  Result<std::optional<Order>> place(
      const NewOrder& order,
      const std::function<OrderDecision(std::optional<int64_t> earlierWithSlip)>& decide);
  // Decides a pending order; an approval grants the licence in the same transaction, and is
  // refused when the customer already owns the game.
  Result<Decided> approve(int64_t id, int64_t now);
  Result<Decided> reject(int64_t id, const std::string& note, int64_t now);

  // A licence, or an approved order whose licence is still being written.
  Result<bool> owns(int64_t userId, const std::string& gameId);
  Result<bool> hasLicence(int64_t userId, const std::string& gameId);
  Result<std::vector<Licence>> licences(int64_t userId);
  // Grants a free game's licence; one already held stays as it is.
  Result<void> grantFree(int64_t userId, const std::string& gameId, int64_t now);
  // Runs inside the caller's transaction.
  Result<void> removeLicences(const std::string& gameId);

 private:
  Result<Decided> decide(int64_t id, bool approve, const std::string& note, int64_t now);
  Result<void> grant(int64_t userId, const std::string& gameId, const std::string& kind,
                     std::optional<int64_t> orderId, int64_t now);

  Database& database_;
};

}  // namespace zuvo::store::data
