// The log file: every line lands whole, and a full file turns into "<name>.1" with the
// lines after it in a new one.

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/log.h"
#include "platform/system/files.h"
#include "support.h"

namespace zuvo {
namespace {

using namespace zuvo::testing;

TEST(LogFileTest, LinesGoToTheFileWhichTurnsOverWhenFull) {
  TempDir temp;
  auto file = temp.path() / u8"บันทึก.log";
  ASSERT_TRUE(writeFile(file, "from an earlier start\n", 0600));
  // Another launcher (the one that started this one for an update, say) logs there too.
  auto other = platform::createFile(file, 0600, platform::Create::sharedAppend);
  ASSERT_TRUE(other) << other.error().message;
  ASSERT_TRUE(logToFile(file, 300));
  for (int i = 0; i < 6; i++) logLine("line " + std::to_string(i) + std::string(40, '.'));
  stopLogFile();
  other = UniqueFd();
  logLine("after the file was closed");

  std::string old = readFile(std::filesystem::path(file) += ".1").value_or("");
  std::string now = readFile(file).value_or("");
  EXPECT_TRUE(old.starts_with("from an earlier start\n")) << old;  // appended, not replaced
  EXPECT_LE(old.size(), 300u);
  EXPECT_LE(now.size(), 300u);
  // Nothing is lost or cut between the two files: the last lines, whole and in order.
  std::string both = old + now;
  for (int i = 0; i < 6; i++) {
    EXPECT_NE(both.find("line " + std::to_string(i) + std::string(40, '.') + "\n"),
              std::string::npos)
        << i;
  }
  EXPECT_LT(now.find("line 5"), now.size());
  EXPECT_EQ(both.find("after the file was closed"), std::string::npos);
}

}  // namespace
}  // namespace zuvo
