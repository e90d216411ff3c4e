// Archives made by the tools game makers use (tests/archives/make.sh), through every step that
// reads one: the store's check when an upload finishes, the launcher's check on the upload
// page, and the extraction, whose tree must be the game's folder as it was packed. On Linux
// the test makes the archives itself; the Windows build reads those that scripts/windows-test.sh
// made before the Wine run, and checks what the launcher does (the store runs on Linux only).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/files.h"
#include "core/install/unzip.h"
#include "core/publish/pack.h"
#include "support.h"
#ifndef _WIN32
#include "store/shop/zip_size.h"
#endif

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string utf8(const fs::path& path) {
  auto text = path.generic_u8string();
  return {text.begin(), text.end()};
}

// Every folder and file below `root` as "/" paths: a folder as "folder", a file as its bytes,
// marked "exec " when its owner may run it (where the system keeps that bit).
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string name = utf8(fs::relative(item.path(), root));
    if (item.is_directory()) {
      tree[name] = "folder";
      continue;
    }
    std::string text = readFile(item.path()).value_or("(unreadable)");
#ifndef _WIN32
    if ((item.status().permissions() & fs::perms::owner_exec) != fs::perms::none) {
      text = "exec " + text;
    }
#endif
    tree[name] = text;
  }
  return tree;
}

fs::path archives() {
#ifdef _WIN32
  return ZUVO_TEST_ARCHIVES;
#else
  static TempDir made;
  static bool ready = [] {
    std::string command = std::string(ZUVO_SOURCE_DIR) + "/tests/archives/make.sh '" +
                          (made.path() / "archives").string() + "'";
    return std::system(command.c_str()) == 0;
  }();
  EXPECT_TRUE(ready) << "tests/archives/make.sh failed";
  return made.path() / "archives";
#endif
}

enum class Unpacks {
  asPacked,    // the game's folder exactly
  inAFolder,   // the game's folder inside "game/"
  notReached,  // refused at upload; unpacking it fails on the archive, or works
  badName,     // fails on a name
};

TEST(ArchivesTest, EveryToolsArchiveIsRefusedAtUploadOrInstallsAsPacked) {
  struct Case {
    const char* archive;
    const char* storeRefusal;   // words of the store's Thai refusal; empty when taken
    const char* uploadRefusal;  // the same for the upload page; empty when it finds Game.exe
    Unpacks unpacks;
  };
  const Case cases[] = {
      {"zip-default.zip", "", "", Unpacks::asPacked},
      {"zip-stored.zip", "", "", Unpacks::asPacked},
      {"zip-streamed.zip", "", "", Unpacks::asPacked},
      {"zip-zip64.zip", "", "", Unpacks::asPacked},
      {"7z-Deflate.zip", "", "", Unpacks::asPacked},
      {"7z-Copy.zip", "", "", Unpacks::asPacked},
      {"7z-Deflate64.zip", "แบบ Deflate64", "แบบ Deflate64", Unpacks::notReached},
      {"7z-LZMA.zip", "แบบ LZMA", "แบบ LZMA", Unpacks::notReached},
      {"7z-BZip2.zip", "แบบ BZip2", "แบบ BZip2", Unpacks::notReached},
      {"bsdtar.zip", "", "", Unpacks::asPacked},
      {"python-cp874.zip", "", "", Unpacks::asPacked},
      {"python-backslash.zip", "", "", Unpacks::asPacked},
      {"python-not-text.zip", "อ่านไม่ออก", "อ่านไม่ออก", Unpacks::badName},
      {"python-unicode-path.zip", "", "", Unpacks::asPacked},
      {"folder-itself.zip", "ไม่มี Game.exe", kZipWithoutProgram, Unpacks::inAFolder},
  };
  const fs::path folder = archives();
  const auto packed = treeOf(folder / "tree");
  ASSERT_EQ(packed.size(), 8u);  // the folder is what make.sh means it to be
  TempDir temp;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const fs::path archive = folder / c.archive;

#ifndef _WIN32
    auto store = store::checkInstallable(archive, "Game.exe");
    if (*c.storeRefusal) {
      ASSERT_FALSE(store);
      EXPECT_EQ(store.error().status, 400);
      EXPECT_NE(store.error().message.find(c.storeRefusal), std::string::npos)
          << store.error().message;
    } else {
      EXPECT_TRUE(store) << store.error().message;
    }
#endif

    auto upload = zipEntry(archive);
    if (*c.uploadRefusal) {
      ASSERT_FALSE(upload);
      EXPECT_NE(upload.error().message.find(c.uploadRefusal), std::string::npos)
          << upload.error().message;
    } else {
      EXPECT_EQ(upload.value_or(upload.error().message), "Game.exe");
    }

    const fs::path into = temp.path() / pathFromUtf8(std::to_string(n++));
    auto unpacked = unzip(archive, into);
    switch (c.unpacks) {
      case Unpacks::asPacked:
        ASSERT_TRUE(unpacked) << unpacked.error().message;
        EXPECT_EQ(treeOf(into), packed);
        break;
      case Unpacks::inAFolder: {
        ASSERT_TRUE(unpacked) << unpacked.error().message;
        std::map<std::string, std::string> inside;
        for (const auto& [name, what] : packed) inside["game/" + name] = what;
        inside["game"] = "folder";
        EXPECT_EQ(treeOf(into), inside);
        break;
      }
      case Unpacks::notReached:
        // The Linux build's libzip has BZip2 (and LZMA on some systems), the Windows build's
        // neither: either way no system text, and never a half-right tree.
        if (unpacked) {
          EXPECT_EQ(treeOf(into), packed);
        } else {
          EXPECT_EQ(unpacked.error().code, kArchiveFault) << unpacked.error().message;
        }
        break;
      case Unpacks::badName:
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error().code, kArchiveNameFault) << unpacked.error().message;
        break;
    }
  }
}

}  // namespace
}  // namespace zuvo
