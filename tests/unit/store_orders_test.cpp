// The orders repository's atomic operations: an order with its slip check and an automatic
// approval's licence, and an owner's decision with the licence an approval grants.

#include <gtest/gtest.h>

#include "store_support.h"

namespace zuvo::store {
namespace {

class StoreOrders : public ::testing::Test {
 protected:
  void SetUp() override {
    store = folder.open();
    ASSERT_TRUE(store);
    auto user = store->data->accounts.create("buyer@zuvo.test", "ผู้ซื้อ", std::nullopt, 1);
    ASSERT_TRUE(user);
    buyer = *user;
    data::Game game;
    game.id = "rice-farm";
    game.title = "Rice Farm";
    game.price = 99;
    ASSERT_TRUE(store->data->catalogue.insert(game));
  }

  data::NewOrder order(const std::string& slip) {
    return {buyer, "rice-farm", "Rice Farm", "lifetime", 99, slip, "image/png", slip + ".png", 10};
  }

  // Places an order that starts with the given status; gives its id.
  std::optional<int64_t> place(const std::string& slip, const std::string& status,
                               std::optional<int64_t>* toldEarlier = nullptr,
                               std::optional<int64_t> customer = std::nullopt) {
    data::NewOrder wanted = order(slip);
    if (customer) wanted.userId = *customer;
    auto placed = store->data->orders.place(wanted, [&](std::optional<int64_t> earlier) {
      if (toldEarlier) *toldEarlier = earlier;
      return data::OrderDecision{status, "", ""};
    });
    EXPECT_TRUE(placed) << (placed ? "" : placed.error().message);
    if (!placed || !*placed) return std::nullopt;
    return (*placed)->id;
  }

  bool owns() { return store->data->orders.hasLicence(buyer, "rice-farm").value_or(false); }

  StoreFolder folder;
  std::unique_ptr<Store> store;
  int64_t buyer = 0;
};

TEST_F(StoreOrders, ApprovalGrantsTheLicenceAndASecondOrderCannotBeApproved) {
  auto first = place(std::string(64, 'a'), "pending");
  auto second = place(std::string(64, 'b'), "pending");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(owns());

  data::OrderRepository& orders = store->data->orders;
  EXPECT_EQ(orders.approve(*first, 20), data::Decided::done);
  EXPECT_TRUE(owns());
  EXPECT_EQ(orders.approve(*first, 21), data::Decided::alreadyDecided);
  EXPECT_EQ(orders.approve(*second, 22), data::Decided::alreadyOwned);
  EXPECT_EQ(orders.find(*second)->value().status, "pending")
      << "a refused approval changes nothing";
  EXPECT_EQ(orders.reject(*second, "ซ้ำ", 23), data::Decided::done);
  EXPECT_EQ(orders.approve(999, 24), data::Decided::missing);

  auto approved = orders.find(*first)->value();
  EXPECT_EQ(approved.decidedAt, 20);
  auto licences = orders.licences(buyer);
  ASSERT_TRUE(licences && licences->size() == 1);
  EXPECT_EQ((*licences)[0].kind, "lifetime");
  EXPECT_EQ((*licences)[0].grantedAt, 20);
}

TEST_F(StoreOrders, PlacingTellsOfAnEarlierSlipAndAnAutomaticApprovalOwnsTheGame) {
  std::optional<int64_t> earlier;
  auto rejected = place(std::string(64, 'c'), "rejected", &earlier);
  EXPECT_FALSE(earlier);
  auto other = store->data->accounts.create("other@zuvo.test", "อีกคน", std::nullopt, 1);
  ASSERT_TRUE(other);
  auto again = place(std::string(64, 'c'), "pending", &earlier, *other);
  ASSERT_TRUE(rejected && again);
  EXPECT_EQ(earlier, rejected) << "the same slip names the first order that brought it";
  EXPECT_FALSE(owns());

  auto approved = place(std::string(64, 'd'), "approved");
  ASSERT_TRUE(approved);
  EXPECT_TRUE(owns());
  EXPECT_EQ(store->data->orders.find(*approved)->value().decidedAt, 10);
  EXPECT_EQ(place(std::string(64, 'e'), "pending"), std::nullopt)
      << "an owned game takes no new order";
  EXPECT_EQ(store->data->orders.ofUser(buyer, 100)->size(), 2u);
}

// A customer who sends the same order again (the first answer was lost) gets the first order
// back, whatever became of it, and no second row; someone else's order with that slip is a
// new one, told of the first.
TEST_F(StoreOrders, TheSameCustomerRetryingWithTheSameSlipGetsTheFirstOrderBack) {
  for (std::string status : {"pending", "approved"}) {
    SCOPED_TRACE(status);
    std::string slip(64, status[0]);
    auto first = place(slip, status);
    ASSERT_TRUE(first);
    bool decided = false;
    auto again = store->data->orders.place(order(slip), [&](std::optional<int64_t>) {
      decided = true;
      return data::OrderDecision{"rejected", "", ""};
    });
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_TRUE(again->has_value()) << "an owned game's retry still answers with its order";
    EXPECT_EQ((*again)->id, *first);
    EXPECT_FALSE(decided) << "a retry is not a new order to decide";
  }
  EXPECT_EQ(store->data->orders.ofUser(buyer, 100)->size(), 2u);

  auto other = store->data->accounts.create("other@zuvo.test", "อีกคน", std::nullopt, 1);
  ASSERT_TRUE(other);
  data::NewOrder theirs = order(std::string(64, 'p'));
  theirs.userId = *other;
  std::optional<int64_t> toldOf;
  auto placed = store->data->orders.place(theirs, [&](std::optional<int64_t> earlier) {
    toldOf = earlier;
    return data::OrderDecision{"rejected", "", ""};
  });
  ASSERT_TRUE(placed && placed->has_value());
  // The answer is the order as written, the same as reading it back.
  auto stored = store->data->orders.find((*placed)->id)->value();
  for (const data::Order* order : {&**placed, &stored}) {
    EXPECT_EQ(order->status, "rejected");
    EXPECT_EQ(order->decidedAt, 10);
    EXPECT_EQ(order->gameTitle, "Rice Farm");
    EXPECT_EQ(order->userId, *other);
  }
  EXPECT_TRUE(toldOf) << "another customer's order with a used slip is told of the first";
}

}  // namespace
}  // namespace zuvo::store
