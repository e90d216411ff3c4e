// The store API client against a real HTTP server in the test process.

#include <gtest/gtest.h>

#include <atomic>

#include "base/files.h"
#include "core/app.h"
#include "core/store_client/api.h"
#include "support.h"

namespace zuvo {
namespace {

using testing::TempDir;
using testing::TestServer;

// Each test gets a fresh temp folder, a running test server with four routes, and an App created
// only after ZUVO_SERVER points at that server.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Echoes the Authorization header, or "none" when there is none, so a test sees whether a
    // token was sent.
    server.server.Get("/api/echo-auth", [&](const httplib::Request& req, httplib::Response& res) {
      requests++;
      res.set_content(
          req.has_header("Authorization") ? req.get_header_value("Authorization") : "none",
          "text/plain");
    });
    // Answers "Content-Type|body", showing both the header the client set and the exact bytes it
    // sent.
    server.server.Post("/api/echo", [&](const httplib::Request& req, httplib::Response& res) {
      requests++;
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
    });
    // The status comes from the path and the body from the "body" query parameter, empty when
    // absent, so one route drives every status case.
    server.server.Get(R"(/api/status/(\d+))", [&](const httplib::Request& req,
                                                  httplib::Response& res) {
      requests++;
      res.status = std::stoi(req.matches[1]);
      res.set_content(req.has_param("body") ? req.get_param_value("body") : "", "application/json");
    });
    // Sends 1000 bytes past kApiAnswerLimit; unlike the other routes it leaves requests alone.
    server.server.Get("/api/huge", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kApiAnswerLimit + 1000, 'x'), "application/octet-stream");
    });
    // The logger runs for every request the server read, matched route or not, so reached staying
    // zero proves nothing left the client.
    server.server.set_logger([&](const httplib::Request&, const httplib::Response&) { reached++; });
    server.start();
    ::setenv("ZUVO_SERVER", server.url().c_str(), 1);
    app = App::create(dir.path());
  }
  // Unset so that tests without this fixture, such as BaseURL, don't see this server.
  void TearDown() override { ::unsetenv("ZUVO_SERVER"); }

  TempDir dir;
  TestServer server;
  // Atomic because the handlers run on the server's threads while the test thread reads the
  // counts.
  std::atomic<int> requests{0};
  std::atomic<int> reached{0};  // every request the server read, whatever its path
  std::unique_ptr<App> app;
};

TEST(BaseURL, TrimsTrailingSlashesAndFallsBackWhenEmpty) {
  ::setenv("ZUVO_SERVER", "http://store.test:9000///", 1);
  EXPECT_EQ(baseURL(), "http://store.test:9000");
  ::setenv("ZUVO_SERVER", "", 1);
  EXPECT_EQ(baseURL(), "http://127.0.0.1:8787");
  ::unsetenv("ZUVO_SERVER");
  EXPECT_EQ(baseURL(), "http://127.0.0.1:8787");
}

TEST_F(ApiTest, RequestRefusesPathsOutsideApiWithoutSending) {
  // Signed in, so the two calls allowed at the end also show the token reaching the server.
  app->stateFile().setToken("tok123");
  for (const char* path :
       {"/api", "/update/latest.json", "", "api/x", "/apix/",
        // dot segments, which libcurl would resolve before sending
        "/api/../update/latest.json", "/api/./../update", "/api/x/../..", "/api/%2e%2e/update",
        "/api/%2E./update", "/api/.%2e", "/api/.", "/api/..?q=1"}) {
    auto answer = app->Request("GET", path, nullptr);
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error().message, "bad path") << path;
  }
  // Zero here means every path above was refused before any connection, not merely that no route
  // matched.
  EXPECT_EQ(reached, 0);
  // Dots inside a segment, or after the query mark, are ordinary text.
  EXPECT_EQ(app->Request("GET", "/api/echo-auth?next=/../x", nullptr)->text, "Bearer tok123");
  EXPECT_EQ(app->Request("GET", "/api/status/200?body=..", nullptr)->text, "..");
}

TEST_F(ApiTest, MethodsThatAreNotHttpTokensAreRefusedWithoutSending) {
  app->stateFile().setToken("tok123");
  // The first method carries CR/LF and a whole second request; the others are empty, or hold a
  // space, tab, newline or non-ASCII byte, and all share one message.
  for (const char* method : {"GET /api/echo-auth HTTP/1.1\r\nX-Extra: 1\r\n\r\nGET", "GET\r\n",
                             "GET\n", "", "GE T", "GET\t", "G\xc3\xa9T"}) {
    auto answer = app->Request(method, "/api/echo-auth", nullptr);
    ASSERT_FALSE(answer) << method;
    EXPECT_EQ(answer.error().message, "bad method");
  }
  EXPECT_EQ(reached, 0);
  // A well-formed call afterwards still works, so refusals leave the App usable.
  EXPECT_EQ(app->Request("GET", "/api/echo-auth", nullptr)->text, "Bearer tok123");
}

TEST_F(ApiTest, AMalformedUrlFailsAsSuch) {
  ::setenv("ZUVO_SERVER", "http://[::1", 1);
  app = App::create(dir.path());
  auto answer = app->Request("GET", "/api/echo-auth", nullptr);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message.starts_with("bad URL: ")) << answer.error().message;
}

TEST_F(ApiTest, AuthorizationOnlyWhenSignedIn) {
  EXPECT_EQ(app->Request("GET", "/api/echo-auth", nullptr)->text, "none");
  app->stateFile().setToken("tok123");
  EXPECT_EQ(app->Request("GET", "/api/echo-auth", nullptr)->text, "Bearer tok123");
}

TEST_F(ApiTest, BodyIsJsonAndNullSendsNone) {
  EXPECT_EQ(app->Request("POST", "/api/echo", nlohmann::json{{"a", 1}})->text,
            "application/json|{\"a\":1}");
  EXPECT_EQ(app->Request("POST", "/api/echo", nlohmann::json::object())->text,
            "application/json|{}");
  // A null body sends neither a Content-Type nor a body, giving "|", while an empty object still
  // sends "{}".
  EXPECT_EQ(app->Request("POST", "/api/echo", nullptr)->text, "|");
}

TEST_F(ApiTest, StatusesAndErrorBodies) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string message;
    std::string code;
  };
  // Below 400 the raw body comes back, even at 399. From 400 up, "error" becomes the message only
  // when it is a non-empty string and any "code" present is a string; otherwise the generic text
  // with the status is used. A string code is kept even when the message is generic (500 gives
  // "x"). The status is always kept.
  const Case cases[] = {
      {200, R"({"x":1})", true, "", ""},
      {399, R"({"x":1})", true, "", ""},
      {400, R"({"error":"ข้อมูลไม่ถูกต้อง","code":"bad"})", false, "ข้อมูลไม่ถูกต้อง", "bad"},
      {404, R"({"error":"ไม่พบ"})", false, "ไม่พบ", ""},
      {502, "<html>bad gateway</html>", false, "เซิร์ฟเวอร์ตอบผิดพลาด (502)", ""},
      {500, R"({"error":"","code":"x"})", false, "เซิร์ฟเวอร์ตอบผิดพลาด (500)", "x"},
      {503, R"({"error":5})", false, "เซิร์ฟเวอร์ตอบผิดพลาด (503)", ""},
      {409, R"({"error":"ซ้ำ","code":7})", false, "เซิร์ฟเวอร์ตอบผิดพลาด (409)", ""},
      {401, R"({"error":"หมดเวลา","code":["auth"]})", false, "เซิร์ฟเวอร์ตอบผิดพลาด (401)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The JSON body goes through params_to_query_str so its quotes and braces are escaped in the
    // query.
    httplib::Params params{{"body", c.body}};
    std::string path = "/api/status/" + std::to_string(c.status) + "?" +
                       httplib::detail::params_to_query_str(params);
    auto answer = app->Request("GET", path, nullptr);
    ASSERT_EQ(answer.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(answer->text, c.body);
    } else {
      EXPECT_EQ(answer.error().message, c.message);
      EXPECT_EQ(answer.error().code, c.code);
      EXPECT_EQ(answer.error().status, c.status);
    }
  }
}

TEST_F(ApiTest, AuthCodeSignsOutInMemoryAndOnDisk) {
  app->stateFile().setToken("stale");
  auto answer =
      app->Request("GET", R"(/api/status/401?body={"error":"เข้าสู่ระบบใหม่","code":"auth"})", nullptr);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "เข้าสู่ระบบใหม่");
  EXPECT_EQ(app->stateFile().token(), "");
  // The file is rewritten without the token, to exactly this text, two-space indentation included.
  EXPECT_EQ(readFile(app->stateFile().path()).value(), "{\n  \"installed\": {}\n}");

  app->stateFile().setToken("kept");
  // 403 with code "admin" must not sign out: only code "auth" clears the token.
  ASSERT_FALSE(
      app->Request("GET", R"(/api/status/403?body={"error":"no","code":"admin"})", nullptr));
  EXPECT_EQ(app->stateFile().token(), "kept") << "only the auth code signs out";
}

TEST_F(ApiTest, AnswerIsCutAt32MiB) {
  // StoreClient is used directly with no token source; the oversized answer is cut to exactly
  // kApiAnswerLimit rather than failing.
  auto answer = StoreClient(server.url(), nullptr).call("GET", "/api/huge", std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), kApiAnswerLimit);
}

TEST(ApiConnection, RefusedConnectionGivesTheConnectionMessageAndKeepsTheToken) {
  TempDir dir;
  int port;
  {
    // The braces destroy the server, so its free port refuses the connection below.
    TestServer closed;  // take a free port, then close it again
    closed.start();
    port = closed.port();
  }
  ::setenv("ZUVO_SERVER", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  auto app = App::create(dir.path());
  app->stateFile().setToken("tok");
  auto answer = app->Request("GET", "/api/me", nullptr);
  ::unsetenv("ZUVO_SERVER");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "ต่อเซิร์ฟเวอร์ไม่ได้ เช็คอินเทอร์เน็ตแล้วลองใหม่");
  // api false marks a failure to reach the server rather than an answer from it, and the token
  // survives.
  EXPECT_FALSE(answer.error().api);
  EXPECT_EQ(app->stateFile().token(), "tok");
}

}  // namespace
}  // namespace zuvo
