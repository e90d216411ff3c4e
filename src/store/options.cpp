/*
 * Turns the command line of zuvo-store into an Options value, or into the English reason it was
 * refused. Arguments are read left to right, and each flag that takes a value consumes the next
 * argument. Addresses, counts and e-mails are checked as they are read. The one rule that spans
 * the whole line, a required --data, is checked after the loop, so flags may come in any order. A
 * --database address is also refused when it names a password.
 */
#include "store/options.h"

#include <charconv>
#include <vector>

#include "store/http/server.h"
#include "store/shop/text.h"

namespace zuvo::store {

// Printed on standard error after every refusal, including --help.
const char* const usage =
    "usage: zuvo-store [--listen HOST:PORT] --data DIR [--admin EMAIL]... [--demo]\n"
    "                  [--database postgresql://... [--database-connections N]]\n"
    "                  [--accel-redirect PREFIX]\n"
    "                  [--auto-approve] [--set KEY=VALUE]... [--trusted-proxy ADDRESS]...\n"
    "                  [--index-builds]\n"
    "                  [--oidc-client-id ID --oidc-secret-file FILE --public-url URL\n"
    "                   [--oidc-issuer URL]]\n"
    "  settings: store_name, google (on/off), contact, promptpay_id, promptpay_name\n";

namespace {

// Whether a postgresql:// address carries a password (user:password@ or ?password=).
bool namesPassword(std::string_view address) {
  std::string_view rest = address.substr(address.find("://") + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
  // The last '@' is taken, so a password that itself holds '@' still splits before the host. In
  // the example above, at is 11 and "user:secret" holds a ':', so the result is true.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos)
    return true;
  size_t query = rest.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view parameters = rest.substr(query);
  return parameters.find("?password=") != std::string_view::npos ||
         parameters.find("&password=") != std::string_view::npos;
}

}  // namespace

std::expected<Options, std::string> parseOptions(int argc, char** argv) {
  Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& argument = args[i];
    // Consumes the argument after the flag and advances i past it. It returns false when the flag
    // is the last argument.
    auto value = [&](std::string& out) -> bool {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string text;
    if (argument == "--listen") {
      if (!value(text)) return std::unexpected("--listen needs HOST:PORT");
      // Splits at the last colon, so a bracketed IPv6 address such as "[::1]:8080" gives the host
      // "[::1]". A leading colon (":8080") leaves an empty host and is refused.
      size_t colon = text.rfind(':');
      if (colon == std::string::npos || colon == 0) return std::unexpected("bad --listen address");
      int port = -1;
      auto digits = std::string_view(text).substr(colon + 1);
      // The whole suffix must parse as a number. "80x", an empty port and "+80" all fail, because
      // from_chars accepts no sign and end must reach the end of the text. Port 0 passes the range
      // check.
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
      if (error != std::errc() || end != digits.data() + digits.size() || port < 0 ||
          port > 65535) {
        return std::unexpected("bad --listen port");
      }
      options.host = text.substr(0, colon);
      // Brackets are stripped only when something lies between them, so "[::1]" is stored as
      // "::1". main puts the brackets back when it prints the address.
      if (options.host.size() > 2 && options.host.front() == '[' && options.host.back() == ']') {
        options.host = options.host.substr(1, options.host.size() - 2);
      }
      options.port = port;
    } else if (argument == "--data") {
      if (!value(text) || text.empty()) return std::unexpected("--data needs a folder");
      options.dataDir = text;
    } else if (argument == "--database") {
      if (!value(text) || !(text.starts_with("postgresql://") || text.starts_with("postgres://"))) {
        return std::unexpected("--database needs a postgresql:// address");
      }
      if (namesPassword(text)) {
        return std::unexpected(
            "--database: keep the password off the command line, where every user of the machine "
            "can read it; put it in a passfile (PGPASSFILE) instead");
      }
      options.database = text;
    } else if (argument == "--database-connections") {
      int count = 0;
      if (!value(text)) return std::unexpected("--database-connections needs a number");
      // The same whole-text parse as the port, limited to 1 to 1000.
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
      if (error != std::errc() || end != text.data() + text.size() || count < 1 || count > 1000) {
        return std::unexpected("bad --database-connections (1 to 1000)");
      }
      options.databaseConnections = static_cast<size_t>(count);
    } else if (argument == "--accel-redirect") {
      // The prefix must start and end with '/' and contain no space, CR, LF, '?', '#' or '%'.
      if (!value(text) || !text.starts_with("/") || !text.ends_with("/") ||
          text.find_first_of(" \r\n?#%") != std::string::npos) {
        return std::unexpected("--accel-redirect needs a path prefix such as /protected/");
      }
      options.accelRedirect = text;
    } else if (argument == "--admin") {
      if (!value(text)) return std::unexpected("--admin needs an e-mail address");
      // Trimmed and lowercased before the check. Because admins is a set, the same address given
      // twice in different case is kept once.
      std::string email = asciiLower(trim(text));
      if (!isEmail(email)) return std::unexpected("bad --admin e-mail address: " + text);
      options.admins.insert(email);
    } else if (argument == "--demo") {
      options.demo = true;
    } else if (argument == "--trusted-proxy") {
      if (!value(text)) return std::unexpected("--trusted-proxy needs an IP address");
      // The canonical form from canonicalAddress is stored, not the text as typed.
      auto address = canonicalAddress(trim(text));
      if (!address) return std::unexpected("bad --trusted-proxy address: " + text);
      options.trustedProxies.push_back(*address);
    } else if (argument == "--index-builds") {
      options.indexBuilds = true;
    } else if (argument == "--auto-approve") {
      options.autoApprove = true;
    } else if (argument == "--set") {
      if (!value(text)) return std::unexpected("--set needs KEY=VALUE");
      // Splits at the first '='. The key must be non-empty, while the value may be empty or
      // contain '=': "contact=a=b" gives the key "contact" and the value "a=b". Pairs keep their
      // command-line order, and main saves them in that order.
      size_t equals = text.find('=');
      if (equals == std::string::npos || equals == 0)
        return std::unexpected("--set needs KEY=VALUE");
      options.settings.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    } else if (argument == "--oidc-issuer") {
      // The issuer, client id and public URL are stored as given, empty or not. This function does
      // not check that the OIDC flags appear together.
      if (!value(options.oidcIssuer)) return std::unexpected("--oidc-issuer needs a URL");
    } else if (argument == "--oidc-client-id") {
      if (!value(options.oidcClientId)) return std::unexpected("--oidc-client-id needs an id");
    } else if (argument == "--oidc-secret-file") {
      if (!value(text) || text.empty()) return std::unexpected("--oidc-secret-file needs a file");
      options.oidcSecretFile = text;
    } else if (argument == "--public-url") {
      if (!value(options.publicURL)) return std::unexpected("--public-url needs a URL");
    } else if (argument == "--help" || argument == "-h") {
      // An empty reason tells main to print only the usage text.
      return std::unexpected("");
    } else {
      return std::unexpected("unknown argument " + argument);
    }
  }
  if (options.dataDir.empty()) return std::unexpected("--data is required");
  return options;
}

}  // namespace zuvo::store
