#pragma once
// Who may talk to the devshell: a loopback peer holding the secret made at each start.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvo::devshell {

// 32 random bytes from the system's generator, as 64 lower-case hex digits.
Result<std::string> makeSecret();

// Compares in time that depends only on the lengths, never on where the texts differ.
bool sameSecret(std::string_view given, std::string_view secret);

// The value of one cookie in a Cookie header ("a=1; b=2"), or empty text.
std::string_view cookieValue(std::string_view header, std::string_view name);

// 127.0.0.0/8, ::1 and their IPv4-mapped forms.
bool isLoopback(std::string_view address);

}  // namespace zuvo::devshell
