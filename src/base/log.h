#pragma once
// Log lines on standard error: "YYYY/MM/DD HH:MM:SS message".

#include <string_view>

namespace zuvo {

void logLine(std::string_view message);
// Writes the line and ends the process with exit status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace zuvo
