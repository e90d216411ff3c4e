#pragma once
// What a launcher release's archive must hold: the program that every launcher taking the
// release will start in place of itself. One that no launcher of the platform can start, or
// that is another version than the release says, would leave them all without a program
// that runs.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace zuvo::store {

// The program in `archive` is the one the launcher's update takes (the first top-level
// ".exe" file, or ".app" bundle's Contents/MacOS/Zuvo); 400 with the publish page's own words
// when it is not a program for `platform`, or its build tag is missing or not `version`.
Result<void> checkLauncherProgram(const std::filesystem::path& archive, std::string_view platform,
                                  std::string_view version);

}  // namespace zuvo::store
