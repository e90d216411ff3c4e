#pragma once
// The store logs like the launcher: "YYYY/MM/DD HH:MM:SS message" on standard error.

#include "core/log.h"

namespace zuvo::store {

using zuvo::logLine;

}  // namespace zuvo::store
