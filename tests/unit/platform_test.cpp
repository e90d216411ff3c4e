// The Linux platform pieces that the window start relies on.

#include "platform/platform.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "unit/support.h"

namespace zuvo {
namespace {

// What a desktop reads back as the program of the URL-scheme entry: the Exec value after
// the key file's unescaping and the shell-style argument split, with %% as a plain %.
std::vector<std::string> execArguments(const std::filesystem::path& entry) {
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> out;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      for (gchar** arg = argv; *arg; arg++) {
        std::string text = *arg;
        for (size_t at = 0; (at = text.find("%%", at)) != std::string::npos; at++) {
          text.erase(at, 1);
        }
        out.push_back(text);
      }
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(file);
  return out;
}

TEST(UrlScheme, TheEntryStartsThisExecutableWithTheLink) {
  testing::TempDir temp;
  auto entry = temp.path() / "home" / "share" / "applications" / "zuvo-url-handler.desktop";
  const char* paths[] = {
      "/opt/zuvo/zuvo",
      "/home/a b/My \"Games\"/$HOME/`id`/100%/back\\slash/ซูโว/zuvo",
      "/opt/ends with a backslash\\",
  };
  for (const char* path : paths) {
    ASSERT_TRUE(platform::registerURLScheme(path)) << path;
    EXPECT_EQ(execArguments(entry), (std::vector<std::string>{path, "%u"})) << path;
    auto text = readFile(entry);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nMimeType=x-scheme-handler/zuvo;\n"), std::string::npos);
  }
}

TEST(UrlScheme, APathThatWouldBreakTheEntryIsRefused) {
  testing::TempDir temp;
  auto entry = temp.path() / "home" / "share" / "applications" / "zuvo-url-handler.desktop";
  EXPECT_FALSE(platform::registerURLScheme("/tmp/x\nExec=/bin/evil"));
  EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace zuvo
