#pragma once
// Log lines on standard error: "YYYY/MM/DD HH:MM:SS message", and in a log file once one
// is set (a windowed program's standard error goes nowhere on Windows).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvo {

// Control characters (line breaks, NUL, escape) are written as "\xNN", so text that came
// from outside can neither forge a line nor hide in one.
void logLine(std::string_view message);
std::string escapeControls(std::string_view text);
// Every later line goes to this file too (appended; made 0600 when missing). Past `limit`
// bytes the file becomes "<name>.1", replacing the one before, and a new one starts.
Status logToFile(const std::filesystem::path& file, uint64_t limit = 4 << 20);
// Closes the log file: lines go to standard error alone again. (On Windows the file can't be
// read through readFile while it is open for writing.)
void stopLogFile();
// Writes the line and ends the process with exit status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace zuvo
