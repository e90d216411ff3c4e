// The devshell's pieces below the HTTP server: the document rewrite, the secret checks,
// the dialog answers and the event hub.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell/devshell/access.h"
#include "shell/devshell/controls.h"
#include "shell/devshell/devshell.h"
#include "shell/devshell/events.h"
#include "shell/devshell/page.h"

namespace zuvo::devshell {
namespace {

using namespace std::chrono_literals;

// The exact tag withRuntime inserts.
constexpr std::string_view kTag = "<script src=\"/__zuvo/runtime.js\"></script>";

// A second devshell on a port that one already listens on says so instead of sharing it.
TEST(Devshell, APortInUseIsNotAvailable) {
  Registry registry;
  // Port 0 takes any free port, which is then read back from the address.
  auto first = Devshell::open(registry, 0);
  ASSERT_TRUE(first) << first.error().message;
  std::string address = (*first)->address();
  size_t colon = address.rfind(':');
  // The digits after the last colon, up to the next '/': an address ending ":41234/" gives 41234.
  int port = std::stoi(address.substr(colon + 1, address.find('/', colon) - colon - 1));
  auto second = Devshell::open(registry, port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message,
            "listen on 127.0.0.1:" + std::to_string(port) + ": port not available");
}

TEST(DevshellPage, RuntimeGoesRightAfterTheOpeningHeadTag) {
  struct Case {
    std::string html;
    std::string want;
  };
  std::string tag(kTag);
  // The tag goes right after the first real <head ...> tag, whatever its case or attributes.
  // "<header>" does not count. Without a head the tag is put first, and an empty page becomes the
  // tag alone.
  const Case cases[] = {
      {"<html><head><title>x</title></head>", "<html><head>" + tag + "<title>x</title></head>"},
      {"<HEAD lang=\"th\">\n<meta>", "<HEAD lang=\"th\">" + tag + "\n<meta>"},
      {"<header></header><head>", "<header></header><head>" + tag},
      {"<p>no head</p>", tag + "<p>no head</p>"},
      {"", tag},
  };
  for (const Case& c : cases) EXPECT_EQ(withRuntime(c.html), c.want) << c.html;
}

TEST(DevshellAccess, SecretsCookiesAndPeers) {
  auto secret = makeSecret();
  ASSERT_TRUE(secret);
  // 64 characters, and two calls give different secrets.
  EXPECT_EQ(secret->size(), 64u);
  EXPECT_NE(*secret, *makeSecret());
  EXPECT_TRUE(sameSecret(*secret, *secret));
  EXPECT_FALSE(sameSecret(secret->substr(0, 63), *secret));
  EXPECT_FALSE(sameSecret(*secret + "0", *secret));
  // Two empty strings never match, so an empty cookie cannot pass for an empty secret.
  EXPECT_FALSE(sameSecret("", ""));

  EXPECT_EQ(cookieValue("a=1; zuvo_secret_80=abc; b=2", "zuvo_secret_80"), "abc");
  // Only the whole cookie name matches: a longer name or a prefixed one gives "".
  EXPECT_EQ(cookieValue("zuvo_secret_8080=abc", "zuvo_secret_80"), "");
  EXPECT_EQ(cookieValue("xzuvo_secret_80=abc", "zuvo_secret_80"), "");
  EXPECT_EQ(cookieValue("", "zuvo_secret_80"), "");

  for (std::string_view peer : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(isLoopback(peer)) << peer;
  }
  for (std::string_view peer : {"10.0.0.1", "::ffff:10.0.0.1", "128.0.0.1", "", "::2"}) {
    EXPECT_FALSE(isLoopback(peer)) << peer;
  }
}

TEST(DevshellControls, DialogAnswersQueueInOrderThenCancel) {
  // null stands for a cancelled dialog.
  auto answers = parseDialogAnswers(nlohmann::json::parse(R"({"answers": ["/a.png", null]})"));
  ASSERT_TRUE(answers);
  TestControls controls;
  controls.queueDialogs(*answers);
  controls.queueDialogs({std::string("/b.png")});
  EXPECT_EQ(controls.nextDialog(), "/a.png");
  EXPECT_EQ(controls.nextDialog(), std::nullopt);
  // Answers from separate queueDialogs calls come out in one FIFO order.
  EXPECT_EQ(controls.nextDialog(), "/b.png");
  EXPECT_EQ(controls.nextDialog(), std::nullopt);

  for (const char* bad :
       {R"([])", R"({})", R"({"answers": {}})", R"({"answers": [1]})", R"({"answers": [""]})"}) {
    EXPECT_FALSE(parseDialogAnswers(nlohmann::json::parse(bad))) << bad;
  }
}

TEST(DevshellEvents, EverySubscriberGetsEachEventUntilItLeaves) {
  EventHub hub;
  auto first = hub.subscribe();
  auto second = hub.subscribe();
  // publish returns how many subscribers it reached, here 2.
  EXPECT_EQ(hub.publish("task", {{"done", 1}}), 2u);
  // Each event goes out as one server-sent-events line: data, JSON of name and value, then a blank
  // line.
  const std::string message = "data: {\"name\":\"task\",\"value\":{\"done\":1}}\n\n";
  EXPECT_EQ(first->next(0ms), message);
  EXPECT_EQ(second->next(0ms), message);
  EXPECT_EQ(first->next(0ms), "");  // nothing waiting: the wait runs out

  second.reset();
  // Resetting the subscription takes it off the hub, so only one subscriber remains.
  EXPECT_EQ(hub.publish("update", nullptr), 1u);
  EXPECT_EQ(first->next(0ms), "data: {\"name\":\"update\",\"value\":null}\n\n");
}

TEST(DevshellEvents, CloseWakesWaitingStreamsAndEndsLaterOnes) {
  EventHub hub;
  auto waiting = hub.subscribe();
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    hub.close();
  });
  auto start = std::chrono::steady_clock::now();
  // A closed hub ends the wait at once with nullopt, unlike a timeout, which gives "".
  EXPECT_EQ(waiting->next(30s), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  closer.join();
  // After close, a new subscription is already ended and publishing reaches nobody.
  EXPECT_EQ(hub.subscribe()->next(0ms), std::nullopt);
  EXPECT_EQ(hub.publish("task", 1), 0u);
}

TEST(DevshellEvents, AStalledPageLosesItsStreamInsteadOfGrowingWithoutEnd) {
  EventHub hub;
  auto stalled = hub.subscribe();
  size_t reached = 1;
  size_t sent = 0;
  // Publishes without ever reading until the hub stops counting the stalled subscriber. The
  // million cap ends the loop if it never does.
  while (reached == 1 && sent < 1'000'000) {
    reached = hub.publish("task", sent++);
  }
  EXPECT_EQ(reached, 0u);
  EXPECT_EQ(stalled->next(0ms), std::nullopt);
}

}  // namespace
}  // namespace zuvo::devshell
