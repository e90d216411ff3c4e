#include "store/routes/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "store/http/byte_range.h"
#include "store/http/entity_tag.h"
#include "store/shop/files.h"

namespace zuvo::store {

namespace {

// Percent-encodes all but unreserved characters and slashes.
std::string uriPath(const std::string& path) {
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
                        const std::string& downloadName, const std::string& contentType,
                        const std::string& version) {
  auto opened = openForReading(path);
  if (!opened) return notFound("ไม่พบไฟล์บนเซิร์ฟเวอร์");
  struct stat info {};
  if (::fstat(opened->get(), &info) != 0)
    return serverFault(std::string("fstat: ") + std::strerror(errno));
  auto file = std::make_shared<UniqueFd>(std::move(*opened));
  auto size = static_cast<size_t>(info.st_size);
  if (!downloadName.empty()) {
    exchange.response.setHeader("Content-Disposition",
                                "attachment; filename=\"" + downloadName + "\"");
  }
  const std::string etag = version.empty() ? "" : "\"" + version + "\"";
  // The caller holds these very bytes already (checked here, so behind nginx as well).
  if (noneMatchHits(exchange.request.headerValue("If-None-Match"), etag)) {
    exchange.response.status = 304;
    exchange.response.setHeader("ETag", etag);
    return {};
  }
  std::string range = exchange.request.headerValue("Range");
  ByteSpan span = chooseSpan(range, exchange.request.headerValue("If-Range"), etag, size);
  const std::string& prefix = exchange.store.options.accelRedirect;
  std::filesystem::path inside = path.lexically_relative(exchange.store.dataDir);
  if (!prefix.empty() && !inside.empty() && *inside.begin() != "..") {
    // nginx sends the file (with Range and sendfile) from its internal location for the
    // data folder; the checks above were ours.
    // nginx answers Range and If-Range against this tag, which its location passes on.
    if (!etag.empty()) exchange.response.setHeader("ETag", etag);
    // A Range we answer with the whole file (several ranges, a malformed or backwards one)
    // would get a multipart 206 or a 416 from nginx; "ranges=none" sends it to the site's
    // location that ignores Range, so the answer is the same behind nginx as without it.
    std::string target = prefix + uriPath(inside.generic_string());
    if (!range.empty() && span.kind == ByteSpan::Kind::whole) target += "?ranges=none";
    exchange.response.setHeader("X-Accel-Redirect", target);
    exchange.response.setContent("", contentType);
    return {};
  }
  exchange.response.setHeader("Accept-Ranges", "bytes");
  if (!etag.empty()) exchange.response.setHeader("ETag", etag);
  const std::string total = std::to_string(size);
  switch (span.kind) {
    case ByteSpan::Kind::whole:
      exchange.response.setFile(file, size, contentType);
      break;
    case ByteSpan::Kind::part:
      exchange.response.status = 206;
      exchange.response.setHeader("Content-Range",
                                  "bytes " + std::to_string(span.first) + "-" +
                                      std::to_string(span.first + span.length - 1) + "/" + total);
      exchange.response.setFile(file, span.length, contentType, span.first);
      break;
    case ByteSpan::Kind::unsatisfiable:
      exchange.response.status = 416;
      exchange.response.setHeader("Content-Range", "bytes */" + total);
      exchange.response.setContent("", contentType);
      break;
  }
  return {};
}

}  // namespace zuvo::store
