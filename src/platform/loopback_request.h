#pragma once
// The HTTP that the loopback listener (platform.h) speaks, the same on every system: the
// request head it reads, the target of a GET, and the page it answers with. Only the
// sockets are the system's own.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::platform {

// A browser sends its request at once: a head longer or slower than this is not read.
inline constexpr size_t kLongestRequestHead = 8 * 1024;
inline constexpr std::chrono::milliseconds kRequestHeadWait{2000};

// Whether `head` as read so far needs no more bytes: whole, or as long as a head may be.
bool requestHeadDone(std::string_view head);
// The target ("/path?query") of a GET request's head; nothing for any other request.
std::optional<std::string> getTarget(std::string_view head);
// The whole answer that carries `page` (HTML), the connection closed after it.
std::string pageResponse(std::string_view page);

}  // namespace zuvo::platform
