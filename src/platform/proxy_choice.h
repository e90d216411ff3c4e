#pragma once
// Which proxy a fixed proxy setting chooses for an address, the way Windows' own settings
// read: a proxy list ("host:port", or per scheme "http=host:port;https=host:port") and a
// bypass list ("<local>;*.example.com;10.*"). Portable code, so that every system's tests
// check it.

#include <string>
#include <string_view>

namespace zuvo::platform {

// "http://host:port" for curl, or empty for a direct connection.
std::string chooseProxy(std::string_view proxies, std::string_view bypass, std::string_view url);

}  // namespace zuvo::platform
