// What the system layers say to another program in the same way on every system: the
// message a later launcher hands the running one, and the loopback listener's HTTP.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/loopback_request.h"
#include "platform/second_start.h"

namespace zuvo::platform {
namespace {

TEST(SecondStartTest, CarriesTheArgumentsAndWorkingFolder) {
  // A URL, a flag, Thai text and an empty string; the empty argument must survive, not be dropped.
  std::vector<std::string> args = {"zuvo://game/7", "--quiet", "เกม", ""};
  auto read = readSecondStart(writeSecondStart(args));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->args, args);
  // The writer records the current folder, so the running launcher learns the later launcher's
  // working directory.
  EXPECT_EQ(read->workingDir, std::filesystem::current_path().string());
}

TEST(SecondStartTest, ReadsWhatItCanOfAnOddMessage) {
  // Only a JSON object is read; a member of the wrong type is left empty, and the non-string items
  // of args are skipped while the strings keep their order.
  struct Case {
    const char* text;
    bool read;
    std::vector<std::string> args;
    std::string dir;
  } cases[] = {
      {"", false, {}, ""},
      {"not json", false, {}, ""},
      {R"(["a"])", false, {}, ""},
      {"{}", true, {}, ""},
      {R"({"args":"a","dir":7})", true, {}, ""},
      {R"({"args":["a",1,null,"b"],"dir":"/home/x"})", true, {"a", "b"}, "/home/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = readSecondStart(c.text);
    ASSERT_EQ(read.has_value(), c.read);
    if (!read) continue;
    EXPECT_EQ(read->args, c.args);
    EXPECT_EQ(read->workingDir, c.dir);
  }
}

TEST(LoopbackRequestTest, TakesTheTargetOfAGetOnly) {
  // Only an upper-case GET followed by a version gives a target: the text between the first space
  // and the next, so two spaces in a row give an empty target.
  struct Case {
    const char* head;
    std::optional<std::string> target;
  } cases[] = {
      {"GET /done?code=1&state=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "/done?code=1&state=x"},
      {"GET / HTTP/1.1\r\n\r\n", "/"},
      {"GET  HTTP/1.1\r\n\r\n", ""},
      {"POST /done HTTP/1.1\r\n\r\n", std::nullopt},
      {"get /done HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /done", std::nullopt},  // cut off before the version
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(getTarget(c.head), c.target) << c.head;
}

TEST(LoopbackRequestTest, ReadsAHeadUntilItsEndOrTheLimit) {
  // A head is done at the blank line \r\n\r\n, or once it reaches kLongestRequestHead bytes, so a
  // head that never ends stops being read.
  EXPECT_FALSE(requestHeadDone("GET / HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(requestHeadDone("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_FALSE(requestHeadDone(std::string(kLongestRequestHead - 1, 'a')));
  EXPECT_TRUE(requestHeadDone(std::string(kLongestRequestHead, 'a')));
}

TEST(LoopbackRequestTest, AnswersWithTheWholePageAndCloses) {
  std::string page = "<p>Signed in — ปิดหน้านี้ได้</p>";
  // Content-Length counts bytes, not letters; the dash and each Thai letter take several bytes in
  // UTF-8.
  std::string response = pageResponse(page);
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(response.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(response.find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_NE(response.find("\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n"),
            std::string::npos);
  EXPECT_TRUE(response.ends_with("\r\n\r\n" + page));
}

}  // namespace
}  // namespace zuvo::platform
