// Sign-in against a real HTTP server that plays the store.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/files.h"
#include "core/app.h"
#include "support.h"

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using testing::RecordingShell;
using testing::TempDir;
using testing::TestServer;

// A fixture that plays the store on a real HTTP server. Route handlers run on the server's
// threads, so the counters they share with the test are atomics, and the slow route is held back
// with promises. The test never reads logoutAuth while a handler can write it.
class SignInTest : public ::testing::Test {
 protected:
  // The routes are registered before server.start(). ZUVO_SERVER is set to the server's URL before
  // the App is created and started.
  void SetUp() override {
    auto& s = server.server;
    // Each request is counted, so a test can show that a signed-out Me sends nothing. Only "Bearer
    // good" gets a user. Any other header gets a 401 with code "auth".
    s.Get("/api/me", [&](const httplib::Request& req, httplib::Response& res) {
      meRequests++;
      if (req.get_header_value("Authorization") == "Bearer good") {
        res.set_content(R"({"user":{"name":"ต้น","role":"customer"}})", "application/json");
      } else {
        res.status = 401;
        res.set_content(R"({"error":"กรุณาเข้าสู่ระบบใหม่","code":"auth"})", "application/json");
      }
    });
    // Refuses every token, but only once the test lets it answer.
    s.Get("/api/slow-refusal", [&](const httplib::Request&, httplib::Response& res) {
      // slowArrived tells the test that the request has reached the server. The handler then holds
      // its server thread until the test sets slowAnswer.
      slowArrived.set_value();
      slowAnswer.get_future().wait();
      res.status = 401;
      res.set_content(R"({"error":"กรุณาเข้าสู่ระบบใหม่","code":"auth"})", "application/json");
    });
    s.Post("/api/login", [&](const httplib::Request& req, httplib::Response& res) {
      auto body = nlohmann::json::parse(req.body);
      // Only the password "pw" signs in and gets the token "good". Any other password gets a 401
      // whose "error" text the test expects as the failure message.
      if (body.value("password", "") != "pw") {
        res.status = 401;
        res.set_content(R"({"error":"รหัสผ่านไม่ถูกต้อง","code":"login"})", "application/json");
        return;
      }
      res.set_content(R"({"token":"good","user":{"name":"ต้น"}})", "application/json");
    });
    s.Post("/api/register", [&](const httplib::Request&, httplib::Response& res) {
      // Registering succeeds here but carries no token, so the test can check that the launcher
      // treats this as a failure.
      res.set_content(R"({"user":{"name":"x"}})", "application/json");  // no token
    });
    s.Post("/api/logout", [&](const httplib::Request& req, httplib::Response&) {
      logoutAuth = req.get_header_value("Authorization");
    });
    s.Post("/api/auth/google/start", [&](const httplib::Request& req, httplib::Response& res) {
      // The port the app sends is kept so that visitLauncher can reach the app's local listener.
      // The url in the answer is the one the shell must be asked to open.
      loopbackPort = nlohmann::json::parse(req.body).value("loopback_port", 0);
      res.set_content(R"({"login_id":"L1","poll_token":"P1","url":"http://store.test/signin/L1"})",
                      "application/json");
    });
    s.Post("/api/auth/google/poll", [&](const httplib::Request& req, httplib::Response& res) {
      auto body = nlohmann::json::parse(req.body);
      EXPECT_EQ(body.value("login_id", ""), "L1");
      EXPECT_EQ(body.value("poll_token", ""), "P1");
      // polls counts every poll, whether or not it carries the proof.
      int n = ++polls;
      // The store hands the session only to the poll that shows the browser's proof.
      if (body.value("proof", "") != proof) {
        res.set_content(R"({"status":"pending"})", "application/json");
        return;
      }
      // Only polls that carry the proof are counted here. With pollsUntilDone 3 and the proof
      // first sent on poll 3, proven is 1 and the answer is "done" with an empty token. Poll 4 has
      // proven 2 and n 4 ≥ 3, so it gets "good".
      int proven = ++provenPolls;
      if (proven < 2 || n < pollsUntilDone) {
        res.set_content(proven == 1 ? R"({"status":"done","token":""})" : R"({"status":"pending"})",
                        "application/json");
      } else {
        res.set_content(R"({"status":"done","token":"good","user":{"name":"ต้น"}})",
                        "application/json");
      }
    });
    // The server starts before its URL is put into the environment.
    server.start();
    ::setenv("ZUVO_SERVER", server.url().c_str(), 1);
    // The app keeps its files in the test's temporary folder.
    app = App::create(dir.path());
    app->startup(shell);
  }
  // Unsetting the variable keeps later tests from reaching a server that is gone.
  void TearDown() override { ::unsetenv("ZUVO_SERVER"); }

  // Plays the person's browser coming back to the launcher at the end of the sign-in.
  std::string visitLauncher(const std::string& target) {
    // A failed connection returns "<no answer>", which shows up as a text mismatch instead of a
    // null dereference.
    httplib::Client client("127.0.0.1", loopbackPort);
    auto answer = client.Get(target);
    return answer ? answer->body : "<no answer>";
  }

  // Waits until the launcher has asked the browser to open the sign-in page.
  void waitForBrowser(size_t count = 1) {
    // The loop waits at most 500 × 10 ms, about five seconds. The ASSERT then ends only this
    // helper, not the calling test.
    for (int i = 0; i < 500 && shell.openedURLs().size() < count; i++)
      std::this_thread::sleep_for(10ms);
    ASSERT_GE(shell.openedURLs().size(), count);
  }

  TempDir dir;
  TestServer server;
  RecordingShell shell;
  std::unique_ptr<App> app;
  std::atomic<int> meRequests{0};
  std::atomic<int> polls{0};
  // A proven poll must reach this poll count to get the token. The cancel test raises it so that
  // no poll ever completes.
  int pollsUntilDone = 3;
  std::atomic<int> provenPolls{0};
  std::atomic<int> loopbackPort{0};
  // The browser's proof: 63 'a' characters followed by '1'. The poll handler compares it exactly.
  const std::string proof = std::string(63, 'a') + "1";
  std::string logoutAuth = "<none>";
  std::promise<void> slowArrived;
  // A promise can be set only once, so the refusal test replaces both promises before each case.
  std::promise<void> slowAnswer;
};

TEST_F(SignInTest, MeSignedOutSendsNothingAndRejectedTokenSignsOut) {
  EXPECT_EQ(app->Me()->text, "null");
  EXPECT_EQ(meRequests, 0);

  // With a token, Me goes to the server, and "good" yields the user's name.
  app->stateFile().setToken("good");
  EXPECT_EQ(nlohmann::json::parse(app->Me()->text)["name"], "ต้น");

  // The stale token gets a 401, which clears the token both in memory and in the saved file.
  app->stateFile().setToken("stale");
  EXPECT_EQ(app->Me()->text, "null");
  EXPECT_EQ(app->stateFile().token(), "");
  EXPECT_EQ(readFile(app->stateFile().path()).value(), "{\n  \"installed\": {}\n}");
}

// A refusal signs out only the token that was refused: when the person signed in again while
// the refused request was under way, the new token stays.
TEST_F(SignInTest, ARefusalClearsOnlyTheTokenItWasSentWith) {
  struct Case {
    const char* name;
    bool signInMeanwhile;
    const char* tokenAfter;
  };
  for (const Case& c : {Case{"same token", false, ""}, Case{"signed in meanwhile", true, "good"}}) {
    SCOPED_TRACE(c.name);
    // Fresh promises are needed because the previous case already set these.
    slowArrived = {};
    slowAnswer = {};
    app->stateFile().setToken("old");
    // The request leaves with the token "old" on another thread. The wait on the next line keeps
    // the test from going on until the server is holding the request.
    auto refused = std::async(std::launch::async,
                              [&] { return app->Request("GET", "/api/slow-refusal", nullptr); });
    slowArrived.get_future().wait();
    // Signing in here replaces "old" with "good" while the refusal is still pending.
    if (c.signInMeanwhile) {
      ASSERT_TRUE(app->Login("a@zuvo.test", "pw"));
    }
    // Releasing the handler delivers the 401. The token is cleared only when it is still the one
    // the request was sent with.
    slowAnswer.set_value();
    auto answer = refused.get();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().isAuth());
    EXPECT_EQ(app->stateFile().token(), c.tokenAfter);
  }
}

TEST_F(SignInTest, LoginStoresTheTokenAndRegisterWithoutTokenFails) {
  auto wrong = app->Login("a@b.c", "nope");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "รหัสผ่านไม่ถูกต้อง");

  auto user = app->Login("a@b.c", "pw");
  ASSERT_TRUE(user);
  EXPECT_EQ(nlohmann::json::parse(user->text)["name"], "ต้น");
  // A new StateFile read from disk shows that the token was saved, not just held in memory.
  EXPECT_EQ(StateFile(dir.path() / "launcher.json").token(), "good");

  auto registered = app->Register("a@b.c", "x", "pw");
  ASSERT_FALSE(registered);
  // A success answer without a token fails with the launcher's general server-error message.
  EXPECT_EQ(registered.error().message, "เซิร์ฟเวอร์ตอบผิดพลาด");
}

TEST_F(SignInTest, LogoutTellsTheServerThenForgetsTheToken) {
  app->stateFile().setToken("good");
  app->Logout();
  EXPECT_EQ(logoutAuth, "Bearer good");
  EXPECT_EQ(app->stateFile().token(), "");
}

TEST_F(SignInTest, GoogleLoginPollsUntilDoneWithAToken) {
  // The browser runs on its own thread because GoogleLogin blocks until the sign-in ends. It waits
  // for two polls, so at least those go out without the proof.
  auto browser = std::async(std::launch::async, [&] {
    waitForBrowser();
    while (polls < 2) std::this_thread::sleep_for(10ms);
    // Another sign-in's return, and a page that is not a return at all, change nothing.
    std::string foreign = visitLauncher("/signed-in?login_id=L2&proof=" + proof);
    std::string other = visitLauncher("/favicon.ico");
    std::string ours = visitLauncher("/signed-in?login_id=L1&proof=" + proof);
    return std::make_tuple(foreign, other, ours);
  });
  auto user = app->GoogleLogin();
  ASSERT_TRUE(user) << user.error().message;
  auto [foreign, other, ours] = browser.get();
  EXPECT_NE(foreign.find("ไม่ใช่การเข้าสู่ระบบที่แอพรออยู่"), std::string::npos);
  EXPECT_NE(other.find("ไม่ใช่การเข้าสู่ระบบที่แอพรออยู่"), std::string::npos);
  EXPECT_NE(ours.find("เข้าสู่ระบบเรียบร้อย"), std::string::npos);
  // The listener's port must be above the privileged range.
  EXPECT_GE(loopbackPort, 1024);
  EXPECT_EQ(nlohmann::json::parse(user->text)["name"], "ต้น");
  EXPECT_GE(polls, 3) << "no session before the browser came back";
  EXPECT_EQ(provenPolls, 2) << "a done answer without a token keeps polling";
  EXPECT_EQ(app->stateFile().token(), "good");
  EXPECT_EQ(shell.openedURLs(), std::vector<std::string>{"http://store.test/signin/L1"});
  EXPECT_EQ(shell.raises, 1) << "the window comes back to the front";
}

TEST_F(SignInTest, CancelAndASecondSignInEndTheWaitingOne) {
  // No poll can reach this count, so only a cancel or a second sign-in can end the wait.
  pollsUntilDone = 1000000;
  auto first = std::async(std::launch::async, [&] { return app->GoogleLogin(); });
  waitForBrowser();
  // Starting a second sign-in ends the first, which fails with "cancelled".
  auto second = std::async(std::launch::async, [&] { return app->GoogleLogin(); });
  auto firstResult = first.get();
  ASSERT_FALSE(firstResult);
  EXPECT_EQ(firstResult.error().message, "cancelled");

  // The second sign-in must have opened its page before it is cancelled.
  waitForBrowser(2);
  int pollsBefore = polls;
  auto cancelledAt = std::chrono::steady_clock::now();
  app->CancelGoogleLogin();
  auto secondResult = second.get();
  ASSERT_FALSE(secondResult);
  EXPECT_EQ(secondResult.error().message, "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 1s) << "ends at once";
  // At most one poll may still be in flight after the cancel.
  EXPECT_LE(polls - pollsBefore, 1) << "at most a poll already under way";
  EXPECT_EQ(app->stateFile().token(), "");
}

TEST_F(SignInTest, OpenURLTakesOnlyLowerCaseWebSchemes) {
  // Only the two lower-case http and https URLs reach the shell. Upper-case HTTPS is refused along
  // with the other schemes.
  for (const char* url : {"https://zuvo.test/", "http://zuvo.test/a", "HTTPS://zuvo.test/",
                          "mailto:a@b.c", "file:///etc/passwd", "javascript:alert(1)"}) {
    app->OpenURL(url);
  }
  EXPECT_EQ(shell.openedURLs(),
            (std::vector<std::string>{"https://zuvo.test/", "http://zuvo.test/a"}));
}

}  // namespace
}  // namespace zuvo
