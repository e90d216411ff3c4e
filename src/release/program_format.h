#pragma once
// Whether a file is a program that the launcher of a release platform can start, judged from
// its first bytes: a launcher release must be one, or every launcher that takes it is left
// without a program that runs.

#include <cstddef>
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

}  // namespace zuvo::release
