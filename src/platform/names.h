#pragma once
// Names from outside (archive entries, link targets, the store's entry name, game ids) as
// this system's file calls would read them. Portable code; the rule depends on the target.

#include <string_view>

namespace zuvo::platform {

// True when Windows would read the single name part otherwise than as a plain name in its
// folder: a backslash (a separator), a colon (a drive "C:" or a stream "name:stream"), a
// character Windows refuses in names (< > " | ? * and controls), a reserved device name (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension or trailing spaces), or a trailing
// dot or space (Windows drops them). "." and ".." are left to the path rules.
bool windowsReadsDifferently(std::string_view part);

// A "/"-separated name whose every part this system reads as written: on Windows no part
// reads differently; elsewhere every name is allowed.
bool entryNameAllowed(std::string_view name);

}  // namespace zuvo::platform
