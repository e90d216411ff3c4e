// The bridge's native side: names, argument checks and how results cross.

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/bindings.h"
#include "support.h"

namespace zuvo {
namespace {

using nlohmann::json;

TEST(Bindings, BadCallsRejectWithShortEnglishAndLaterCallsWork) {
  testing::TempDir dir;
  auto app = App::create(dir.path());
  // The registry binds the methods of a fresh, signed-out App.
  Registry registry = bindApp(*app);
  struct Case {
    const char* method;
    json args;
    const char* message;
  };
  // An object counts as the wrong number of arguments. Argument positions count from 1, and "12"
  // as a string is not an integer. The last call passes every bridge check and fails in Request's
  // own path check, whose message crosses unchanged.
  const Case cases[] = {
      {"NoSuchMethod", json::array(), "unknown method NoSuchMethod"},
      {"Info", json::array({1}), "want 0 arguments"},
      {"Info", json::object(), "want 0 arguments"},
      {"Request", json::array({"GET"}), "want 3 arguments"},
      {"Request", json::array({"GET", 5, nullptr}), "argument 2: want string"},
      {"SlipImage", json::array({"12"}), "argument 1: want integer"},
      {"Request", json::array({"GET", "/update/latest.json", nullptr}), "bad path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    auto result = dispatch(registry, c.method, c.args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
  }
  // Info still works after every refusal, so a rejected call leaves the registry usable.
  auto info = dispatch(registry, "Info", json::array());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size(), 4u);
  EXPECT_EQ((*info)["build"], "ZUVOVER:1.2.3:END");
  EXPECT_EQ((*info)["platform"], "win");
}

TEST(Bindings, ResultsCrossAsJson) {
  testing::TempDir dir;
  auto app = App::create(dir.path());
  Registry registry = bindApp(*app);
  EXPECT_EQ(dispatch(registry, "Installed", json::array()).value(), json::object())
      << "an empty map is an object, never null";
  EXPECT_EQ(dispatch(registry, "Me", json::array()).value(), json(nullptr))
      << "raw JSON text crosses as the value it holds";
  // CancelGoogleLogin with nothing to cancel also crosses as JSON null.
  EXPECT_EQ(dispatch(registry, "CancelGoogleLogin", json::array()).value(), json(nullptr));
}

}  // namespace
}  // namespace zuvo
