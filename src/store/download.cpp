/*
 * Answers a request with a file from disk. It opens and stats the file first, and an open failure
 * becomes a 404. When an accel-redirect prefix is set and the file lies under the data folder, it
 * sends only an X-Accel-Redirect header carrying the percent-encoded relative path. Otherwise it
 * hands the open descriptor and its size to the response.
 */
#include "store/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "store/files.h"

namespace zuvo::store {

namespace {

// Percent-encodes all but unreserved characters and slashes.
std::string uriPath(const std::string& path) {
  // Each byte is written as %XY from its two hex digits. A space becomes %20, and a UTF-8 byte
  // 0xE0 becomes %E0.
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

Result<void> streamFile(Exchange& exchange, const std::filesystem::path& path,
                        const std::string& downloadName, const std::string& contentType) {
  auto opened = openForReading(path);
  // Any open failure is answered as "not found", not as a server fault.
  if (!opened) return notFound("ไม่พบไฟล์บนเซิร์ฟเวอร์");
  struct stat info {};
  if (::fstat(opened->get(), &info) != 0) return serverFault(std::string("fstat: ") + std::strerror(errno));
  // The descriptor moves into a shared_ptr, the form that set_file takes.
  auto file = std::make_shared<UniqueFd>(std::move(*opened));
  auto size = static_cast<size_t>(info.st_size);
  // Content-Disposition is sent only when a download name is given. Without one the client picks
  // its own name.
  if (!downloadName.empty()) {
    exchange.response.set_header("Content-Disposition",
                                 "attachment; filename=\"" + downloadName + "\"");
  }
  const std::string& prefix = exchange.store.options.accelRedirect;
  // For dataDir /srv/d and path /srv/d/builds/a.zip this gives "builds/a.zip". A path outside
  // dataDir starts with "..", or is empty when no relative path exists. Either way it falls back
  // to streaming.
  std::filesystem::path inside = path.lexically_relative(exchange.store.dataDir);
  if (!prefix.empty() && !inside.empty() && *inside.begin() != "..") {
    // nginx sends the file (with Range and sendfile) from its internal location for the
    // data folder; the checks above were ours.
    exchange.response.set_header("X-Accel-Redirect", prefix + uriPath(inside.generic_string()));
    // An empty body, but the content type is still set for nginx to pass on.
    exchange.response.set_content("", contentType);
    return {};
  }
  exchange.response.set_file(file, size, contentType);
  return {};
}

}  // namespace zuvo::store
