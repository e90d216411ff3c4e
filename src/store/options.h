#pragma once
// The command line of zuvo-store.

#include <expected>
#include <string>

#include "store/store.h"

namespace zuvo::store {

extern const char* const usage;

// A failure is the English reason for the command line.
std::expected<Options, std::string> parseOptions(int argc, char** argv);

}  // namespace zuvo::store
