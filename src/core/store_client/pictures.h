#pragma once
// Pictures across the bridge as data URLs: one chosen on this computer, one order's slip.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "core/store_client/api.h"

namespace zuvo {

class Shell;

// Asks the person for a picture through the shell's file dialog; empty text when cancelled.
Result<std::string> pickImage(Shell* shell);

// The slip of one order from the store, at most its first 4 MiB.
Result<std::string> slipImage(const StoreClient& store, int64_t orderId);

}  // namespace zuvo
