#pragma once
// Whether a file is a program that the launcher of a release platform can start, judged from
// its first bytes: a launcher release must be one, or every launcher that takes it is left
// without a program that runs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::release {

// Enough of a program file's beginning for the checks (a PE file's headers lie within it).
inline constexpr size_t kProgramHeadSize = 4096;

// `head`: the file's first kProgramHeadSize bytes, or all of a shorter file.
//   "win": a 64-bit x86 Windows program (PE32+, machine AMD64, an executable image, not a
//          DLL), or a 64-bit x86 Linux program (ELF, executable or position-independent): the
//          Linux build of the launcher takes the releases of the same platform.
//   "mac": a Mach-O program (64-bit x86 or ARM), or a universal file of such.
bool isProgramFor(std::string_view platform, std::string_view head);

// What the person publishing is told when a file is not such a program ("win" or "mac"); the
// launcher's publish page and the store say the same.
std::string_view notAProgramMessage(std::string_view platform);
inline constexpr std::string_view kNoBuildTagMessage =
    "ไฟล์นี้ไม่มีเลขเวอร์ชันฝังอยู่ ต้อง build ด้วย scripts/build_mac.sh หรือ build_windows.sh";

// The version a launcher build carries in its bytes as "ZUVOVER:<version>:END": the first
// complete tag, found in a program read in blocks of any size (a tag may span two). Holds no
// more than the last tag's length of the bytes between blocks.
class BuildTagReader {
 public:
  // Gives the version once the first tag is certain; the following blocks add nothing.
  std::optional<std::string> add(std::string_view block);
  // The file's end: a tag that ends with the file counts too.
  std::optional<std::string> finish();

 private:
  std::optional<std::string> look(bool end);
  std::string window_;
  std::optional<std::string> found_;
};

}  // namespace zuvo::release
