#pragma once
// The command line that Windows hands a new program as one text: each argument quoted so
// that the program's C runtime (CommandLineToArgvW's rules) splits it back unchanged.
// Portable code, so that every system's tests check it.

#include <string>
#include <string_view>
#include <vector>

namespace zuvo::platform {

std::string windowsArgument(std::string_view argument);
// The program's path first (always quoted), then the arguments, one space between.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace zuvo::platform
