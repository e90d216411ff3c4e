#pragma once
// Launcher version order: dot-separated whole numbers, missing or unreadable parts count as 0.
// Pure functions, safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::release {

// Part i of a version split at ".", read as a signed decimal number; 0 when absent or unreadable.
int64_t part(const std::vector<std::string>& parts, size_t index);

// True when version a is newer than version b.
bool Newer(std::string_view a, std::string_view b);

}  // namespace zuvo::release
