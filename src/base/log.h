#pragma once
// Log lines on standard error: "YYYY/MM/DD HH:MM:SS message".

#include <string>
#include <string_view>

namespace zuvo {

// Control characters (line breaks, NUL, escape) are written as "\xNN", so text that came
// from outside can neither forge a line nor hide in one.
void logLine(std::string_view message);
std::string escapeControls(std::string_view text);
// Writes the line and ends the process with exit status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace zuvo
