#pragma once
// Log lines on standard error: "YYYY/MM/DD HH:MM:SS message".

#include <string_view>

namespace zuvo::store {

void logLine(std::string_view message);

}  // namespace zuvo::store
