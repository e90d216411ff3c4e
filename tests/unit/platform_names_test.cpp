// Names that Windows reads otherwise than as written, and the Windows command-line quoting:
// both portable code, checked on every system.

#include <gtest/gtest.h>

#include "platform/command_line.h"
#include "platform/names.h"

namespace zuvo::platform {
namespace {

// Device names such as CON, con, Nul.txt, com1 and LPT9.dat count, also with an extension or with
// a space before it ("AUX .log"), while COM0, LPT10 and CONSOLE pass. A trailing dot or space, a
// colon anywhere, a backslash, any of <>|?*" and a control character such as tab each mark a part.
// Non-ASCII names and the dot names pass this check.
TEST(PlatformNamesTest, WhatWindowsReadsDifferently) {
  struct Case {
    const char* part;
    bool different;
  };
  const Case cases[] = {
      {"game.exe", false},   {"เกม.exe", false}, {"CONSOLE", false}, {"COM0", false},
      {"LPT10", false},      {"a.b.c", false},   {".", false},       {"..", false},
      {".hidden", false},    {"a\\b", true},     {"C:", true},       {"c:x", true},
      {"name:stream", true}, {"CON", true},      {"con", true},      {"Nul.txt", true},
      {"AUX .log", true},    {"com1", true},     {"LPT9.dat", true}, {"prn", true},
      {"name.", true},       {"name ", true},    {"a<b", true},      {"a|b", true},
      {"a?b", true},         {"a*b", true},      {"a\"b", true},     {"tab\tname", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowsReadsDifferently(c.part), c.different) << c.part;
  }
}

// Each slash-separated part goes through the check above. One reserved folder name, a drive
// prefix, a stream colon or a trailing dot in a folder name refuses the whole name, while a
// trailing slash is accepted.
TEST(PlatformNamesTest, EveryPartOfAnEntryNameCounts) {
#ifdef _WIN32
  EXPECT_TRUE(entryNameAllowed("Game/bin/game.exe"));
  EXPECT_TRUE(entryNameAllowed("เกม/ข้อมูล/"));
  EXPECT_FALSE(entryNameAllowed("Game/CON/x"));
  EXPECT_FALSE(entryNameAllowed("C:/Windows/x"));
  // On Windows this part holds backslashes, which the table above marks, so the name is refused.
  EXPECT_FALSE(entryNameAllowed("Game\\..\\..\\x"));
  EXPECT_FALSE(entryNameAllowed("Game/readme.txt:hidden"));
  EXPECT_FALSE(entryNameAllowed("Game./x"));
#else
  // Elsewhere such names are ordinary file names.
  EXPECT_TRUE(entryNameAllowed("Game/CON/x"));
  EXPECT_TRUE(entryNameAllowed("Game/readme.txt:hidden"));
#endif
}

// Arguments are quoted only when empty or when they hold a space, tab or quote. Backslashes stay
// as written except in a run before a quote, where the run is doubled. In back\"quote the single
// backslash becomes two and the quote gets a third, giving back\\\"quote inside quotes.
TEST(PlatformNamesTest, WindowsQuotingOfArguments) {
  struct Case {
    const char* argument;
    const char* quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"zuvo://open/เกม", "zuvo://open/เกม"},
      {"a\\b\\", "a\\b\\"},                            // no quotes needed: backslashes stay
      {"dir with space\\", "\"dir with space\\\\\""},  // doubled before the closing quote
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\\"quote", "\"back\\\\\\\"quote\""},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsArgument(c.argument), c.quoted) << c.argument;
  // The program path is quoted even though it holds no space. Each argument is quoted only as
  // windowsArgument would quote it, and all of them are joined by single spaces.
  EXPECT_EQ(windowsCommandLine("C:\\Games\\เกม\\game.exe", {"--after-update=12", "a b"}),
            "\"C:\\Games\\เกม\\game.exe\" --after-update=12 \"a b\"");
}

}  // namespace
}  // namespace zuvo::platform
