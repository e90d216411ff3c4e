// The pieces of Microsoft's runtime that the web-view loader calls: its stack-cookie check
// ends the process on a changed cookie and lets the right one pass.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

extern "C" std::uintptr_t __security_cookie;
extern "C" void __security_check_cookie(std::uintptr_t cookie);

namespace {

TEST(MsvcCompatDeathTest, AChangedStackCookieEndsTheProcess) {
  __security_check_cookie(__security_cookie);  // the frame as it was: nothing happens
  EXPECT_EXIT(
      __security_check_cookie(__security_cookie ^ 0x10), [](int status) { return status != 0; },
      "");
}

}  // namespace
