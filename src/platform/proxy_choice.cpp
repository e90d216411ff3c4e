/*
 * Picks the proxy for a URL from Windows-style proxy and bypass lists. parse reduces the URL to a
 * lowercased scheme and host. bypassed tests that host against each bypass entry. chooseProxy then
 * scans the proxy list for the entry naming that scheme, falling back to the first entry without
 * '='. Both sides of every comparison are lowercased first, so the matching itself compares bytes
 * exactly.
 */
#include "platform/proxy_choice.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace zuvo::platform {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Entries between ';' (Windows' separator; ',' is taken too), trimmed, empty ones dropped.
std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Runs one step past the end so the last entry, which has no separator after it, is still cut;
  // "a;;b," gives "a" and "b".
  for (size_t i = 0; i <= list.size(); i++) {
    if (i == list.size() || list[i] == ';' || list[i] == ',') {
      if (auto entry = trim(list.substr(start, i - start)); !entry.empty()) out.push_back(entry);
      start = i + 1;
    }
  }
  return out;
}

// '*' matches any run of characters, case aside.
bool wildcardMatch(std::string_view pattern, std::string_view text) {
  // Greedy matching with one backtrack point: star is the last '*' seen and resume the text
  // position it has swallowed up to, so a mismatch retries with that star taking one more
  // character. For "*.com" against "a.com", '.' first fails on 'a', then the star takes 'a' and
  // ".com" matches.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      p++;
      t++;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') p++;
  // Trailing stars match an empty rest, so "10.*" matches "10.".
  return p == pattern.size();
}

struct Address {
  std::string scheme;
  std::string host;
};

Address parse(std::string_view url) {
  Address out;
  size_t colon = url.find("://");
  if (colon == std::string_view::npos) return out;
  out.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Drops any user part before the host; rfind takes the last '@', so one inside the user part is
  // not mistaken for its end.
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    out.host = lower(rest.substr(1, rest.find(']') - 1));
  } else {
    out.host = lower(rest.substr(0, rest.find(':')));
  }
  return out;
}

bool bypassed(std::string_view bypass, const Address& address) {
  for (std::string_view entry : entries(bypass)) {
    std::string pattern = lower(entry);
    // "<local>": names without a dot (the intranet's), and this machine.
    if (pattern == "<local>") {
      if (address.host.find('.') == std::string::npos || address.host == "127.0.0.1" ||
          address.host == "::1") {
        return true;
      }
      continue;
    }
    if (size_t scheme = pattern.find("://"); scheme != std::string::npos) {
      if (pattern.substr(0, scheme) != address.scheme) continue;
      pattern.erase(0, scheme + 3);
    }
    if (wildcardMatch(pattern, address.host)) return true;
  }
  return false;
}

}  // namespace

std::string chooseProxy(std::string_view proxies, std::string_view bypass, std::string_view url) {
  Address address = parse(url);
  if (address.host.empty() || bypassed(bypass, address)) return {};
  std::string chosen;
  for (std::string_view entry : entries(proxies)) {
    size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      // Only the first plain entry is kept, and a later entry naming the scheme still replaces it
      // and ends the scan: "p:8080;https=s:443" gives "s:443" for https and "p:8080" for http.
      if (chosen.empty()) chosen = entry;  // one proxy for every scheme
      continue;
    }
    if (lower(trim(entry.substr(0, equals))) == address.scheme) {
      chosen = trim(entry.substr(equals + 1));
      break;
    }
  }
  if (chosen.empty()) return {};
  if (chosen.find("://") == std::string::npos) chosen = "http://" + chosen;
  return chosen;
}

}  // namespace zuvo::platform
