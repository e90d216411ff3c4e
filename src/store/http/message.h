#pragma once
// A request as the route handlers see it and the answer they fill in. The server reads the
// whole request (within its path's body limit) before a handler runs, except for a route that
// streams its body, and writes the answer after the handler returns; a handler never touches
// the connection.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace zuvo::store {

struct CaseBlindLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// Hands the body over in pieces to `receive`, which returns false to stop; gives false when
// it was stopped.
using ContentReader = std::function<bool(const std::function<bool(const char*, size_t)>& receive)>;

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query
  // As sent, without the query. Routes match it undecoded, so an encoded "/" never starts a
  // new segment and a proxy's rules over raw paths mean the same here.
  std::string path;
  std::string body;
  // Set instead of `body` for a route that streams its body (see Route::streamsBody): reads
  // the body as it arrives, once.
  ContentReader bodyStream;
  std::string remoteAddress;  // the peer's address, without its port
  std::multimap<std::string, std::string, CaseBlindLess> headers;
  // The query's parameters, and a form body's ("application/x-www-form-urlencoded").
  std::multimap<std::string, std::string> params;
  // The route pattern's captures, each percent-decoded after the match.
  std::vector<std::string> captures;

  bool hasHeader(const std::string& name) const { return headers.contains(name); }
  std::string headerValue(const std::string& name) const;
  std::string paramValue(const std::string& name) const;
};

// An answer whose body is an open file, sent from disk in blocks; or several, one after the
// other, each after a few bytes of its own (a record's length).
struct FileAnswer {
  std::shared_ptr<UniqueFd> file;
  uint64_t size = 0;    // bytes sent
  uint64_t offset = 0;  // where in the file they start (a byte range)
  std::string head;     // sent before the file's bytes
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<FileAnswer> files;  // in place of `body` when there are any
  // Sent in place of `body` when `keeper` is set: pieces of text that it holds alive (an
  // answer prepared once and shared by many requests), written from where they lie.
  std::shared_ptr<const void> keeper;
  std::vector<std::string_view> pieces;

  // Replaces a header of that name.
  void setHeader(const std::string& name, const std::string& value);
  std::string headerValue(const std::string& name) const;
  void setContent(std::string content, const std::string& contentType);
  void setSharedContent(std::shared_ptr<const void> keeper, std::vector<std::string_view> pieces,
                        const std::string& contentType);
  // The body as sent, whichever way it is held (not a file's).
  std::string bodyText() const;
  void setFile(std::shared_ptr<UniqueFd> file, uint64_t size, const std::string& contentType,
               uint64_t offset = 0);
  void setFiles(std::vector<FileAnswer> answers, const std::string& contentType);
};

// "a+b%20c" → "a b c" (with plus as space) or the path form (plus kept); nothing for a broken
// escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);
// "a=1&b=2" into the map; pairs with broken escapes are dropped.
void parseParams(std::string_view text, std::multimap<std::string, std::string>& into);

}  // namespace zuvo::store
