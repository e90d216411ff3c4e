// The launcher's game list: the copy kept in library.json is sent back for the store to
// confirm (If-None-Match), and used again when the store answers 304.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "support.h"

namespace zuvo {
namespace {

using nlohmann::json;
using testing::RecordingShell;
using testing::TempDir;
using testing::TestServer;

TEST(GameList, KeptCopyIsConfirmedWithItsTagAndUsedOn304) {
  std::string list = R"({"games":[{"id":"rice-farm","title":"ทุ่งนา"}]})";
  std::string tag = "\"v1\"";
  std::atomic<int> notModified{0};
  std::vector<std::string> sentTags;
  TestServer server;
  server.server.Get("/api/games", [&](const httplib::Request& req, httplib::Response& res) {
    std::string sent = req.get_header_value("If-None-Match");
    sentTags.push_back(sent);
    res.set_header("ETag", tag);
    if (sent == tag) {
      notModified++;
      res.status = 304;
      return;
    }
    res.set_content(list, "application/json");
  });
  server.start();
  ::setenv("ZUVO_SERVER", server.url().c_str(), 1);
  TempDir dir;
  RecordingShell shell;
  auto app = App::create(dir.path());
  app->startup(shell);
  auto games = [&] {
    auto answer = app->Request("GET", "/api/games", nullptr);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
    // A null json on failure, so the comparisons fail instead of throwing.
    return answer ? json::parse(answer->text) : json();
  };

  EXPECT_EQ(games(), json::parse(list)) << "signed out: nothing kept, nothing sent";
  app->stateFile().setToken("good");
  // First signed-in request: nothing kept yet, so still no tag is sent.
  EXPECT_EQ(games(), json::parse(list));
  EXPECT_EQ(games(), json::parse(list)) << "the kept copy stands in for the 304's empty body";
  // Exactly one 304 so far: the third request.
  EXPECT_EQ(notModified, 1);

  list = R"({"games":[]})";
  tag = "\"v2\"";
  // The launcher still sends "v1", the server's tag is now "v2", so the full new list comes back
  // and replaces the kept one.
  EXPECT_EQ(games(), json::parse(list)) << "a changed list replaces the kept one";
  EXPECT_EQ(games(), json::parse(list));
  // The fifth request sends "v2", matching the current tag.
  EXPECT_EQ(sentTags, (std::vector<std::string>{"", "", "\"v1\"", "\"v1\"", "\"v2\""}));
  EXPECT_EQ(json::parse(app->OfflineLibrary().text)["games"], json::parse(list))
      << "one kept copy serves both the offline library and the store's 304";

  // Logout then sign-in again, to check that the kept tag is gone.
  app->Logout();
  app->stateFile().setToken("good");
  games();
  EXPECT_EQ(sentTags.back(), "") << "a sign-out forgets the kept list and its tag";
  app->shutdown();
  ::unsetenv("ZUVO_SERVER");
}

}  // namespace
}  // namespace zuvo
