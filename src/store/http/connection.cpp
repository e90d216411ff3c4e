#include <unistd.h>

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <limits>
#include <optional>

#include "base/log.h"
#include "store/http/body_channel.h"
#include "store/http/server_state.h"

namespace zuvo::store::http_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// A streamed body moves in blocks of this size, at most `channelBlocks` of them waiting for
// the route; with the one being read and the one being written away, that is what such a
// body holds of the large-body budget.
constexpr size_t streamBlock = 1024 * 1024;
constexpr size_t channelBlocks = 2;
constexpr size_t streamWindow = (channelBlocks + 2) * streamBlock;
// Beast reads a body 64 KiB at a time at most, given room in its buffer.
constexpr size_t largeBodyRead = 64 * 1024;

std::string statusLine(int status) {
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason.data(), reason.size()) +
         "\r\n";
}

// Header values come from our own handlers, but a line break in one would split the answer.
std::string oneLine(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::Impl& server, tcp::socket socket, std::string peer)
      : server_(server), stream_(std::move(socket)), peer_(std::move(peer)) {}
  ~Connection() {
    if (channel_) {
      channel_->end(false);
      server_.streams--;
    }
    releaseBody();
    server_.leave(peer_);
  }

  void start() { readHead(); }

  // At stop: a connection waiting for a request is closed now; a busy one after its answer.
  // A trusted proxy's idle connection is left to its idle deadline instead: the proxy may be
  // sending a request on it this moment (nginx sends an order's POST to no other process once
  // it is on its way), and it closes its idle connections before that deadline itself. What
  // arrives meanwhile is answered with "Connection: close".
  void closeIfIdle() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->busy_ && !self->fromProxy()) self->close();
    });
  }

 private:
  void readHead() {
    busy_ = false;
    if (server_.stopping && !fromProxy()) return close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.headerBytes));
    // The path's own limit is set once the head has arrived; until then any length passes.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (served_ > 0 && buffer_.size() == 0) {
      // A kept-alive connection may idle this long for its next request's first byte; the
      // request then has its own deadline.
      stream_.expires_after(server_.limits.keepAliveIdle);
      stream_.async_read_some(buffer_.prepare(4096),
                              [self = shared_from_this()](error_code error, size_t got) {
                                if (error) return self->close();
                                self->buffer_.commit(got);
                                self->readRequestHead();
                              });
      return;
    }
    readRequestHead();
  }

  bool fromProxy() const {
    const auto& proxies = server_.limits.trustedProxies;
    return std::find(proxies.begin(), proxies.end(), peer_) != proxies.end();
  }

  void readRequestHead() {
    stream_.expires_after(server_.limits.requestDeadline);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](error_code error, size_t) { self->onHead(error); });
  }

  void onHead(error_code error) {
    busy_ = true;
    // Until the head is read this request is known only by its peer; a refusal logs that
    // rather than nothing, or the kept-alive connection's previous request.
    request_ = Request();
    request_.remoteAddress = peer_;
    if (error == http::error::header_limit) return refuse(431);
    if (error == http::error::body_limit) return refuse(413);
    if (error) {
      // A peer that went away or ran out of time gets no answer; a malformed head (two
      // Content-Length headers among them) gets a 400.
      bool protocol = error.category() == http::make_error_code(http::error::bad_target).category();
      if (protocol && error != http::error::end_of_stream &&
          error != http::error::partial_message) {
        return refuse(400);
      }
      return close();
    }
    auto& head = parser_->get();
    keepAlive_ = head.keep_alive();
    found_ = {};
    request_.method = std::string(head.method_string());
    request_.target = std::string(head.target());
    std::string forwardedFor;
    for (const auto& field : head) {
      request_.headers.emplace(std::string(field.name_string()), std::string(field.value()));
      if (beast::iequals(field.name_string(), "X-Forwarded-For")) {
        forwardedFor += (forwardedFor.empty() ? "" : ",") + std::string(field.value());
      }
    }
    request_.remoteAddress = clientAddress(peer_, forwardedFor, server_.limits.trustedProxies);
    std::string_view target = request_.target;
    size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    if (path.empty() || path.front() != '/' || !percentDecode(path, false)) return refuse(400);
    request_.path = std::string(path);
    if (question != std::string_view::npos)
      parseParams(target.substr(question + 1), request_.params);

    found_ = server_.router.match(request_);
    size_t limit = found_.route && !found_.undecodable ? found_.route->bodyLimit : smallBodyLimit;
    auto declared = parser_->content_length();
    if (declared && *declared > limit) return refuse(413);
    if (parser_->is_done()) return onBody({});
    if (limit > server_.limits.smallBody && found_.route->largeBodyRefusal) {
      // Who may send a large body is asked before any of it is admitted, so strangers can't
      // hold the shared budget; the answer needs the database, so a worker asks.
      bool queued = server_.workers.post([self = shared_from_this(), limit](bool late) {
        int refusal = late ? 503 : self->found_.route->largeBodyRefusal(self->request_);
        asio::post(self->stream_.get_executor(),
                   [self, limit, refusal] { self->admitBody(limit, refusal); });
      });
      if (!queued) return refuse(503);
      return;
    }
    admitBody(limit, 0);
  }

  // Takes in the body within `limit`; a sender refused a large body gets the small limit.
  void admitBody(size_t limit, int refusal) {
    auto declared = parser_->content_length();
    if (refusal != 0) {
      limit = server_.limits.smallBody;
      if (!declared || *declared > limit) return refuse(refusal);
    }
    bool streamed = limit > server_.limits.smallBody && found_.route->streamsBody;
    if (limit > server_.limits.smallBody) {
      // Large bodies share one budget, so many of them at once can't exhaust memory; a
      // streamed one holds no more than its window at any time.
      size_t wanted = declared ? static_cast<size_t>(*declared) : limit;
      if (streamed) wanted = std::min(wanted, streamWindow);
      // A streamed body holds a worker while it arrives; half of them at most, so the rest
      // keep answering everyone else (counted back when its channel goes).
      if (streamed && server_.streams.fetch_add(1) >= std::max(1u, server_.limits.workers / 2)) {
        server_.streams--;
        return refuse(503);
      }
      if (!server_.reserveBody(wanted)) {
        if (streamed) server_.streams--;
        return refuse(503);
      }
      reservedBody_ = wanted;
      stream_.expires_after(server_.limits.largeBodyDeadline);
      // The parser reads at most what the buffer has room for: left at a head's few KiB,
      // a large body would cost a read (and a timer reset) per few KiB.
      buffer_.reserve(largeBodyRead);
    }
    parser_->body_limit(limit);
    if (streamed) return streamBody(limit);
    auto readBody = [self = shared_from_this()] {
      http::async_read(self->stream_, self->buffer_, *self->parser_,
                       [self](error_code error, size_t) { self->onBody(error); });
    };
    if (beast::iequals(request_.headerValue("Expect"), "100-continue")) {
      static const std::string proceed = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(proceed),
                        [self = shared_from_this(), readBody](error_code error, size_t) {
                          if (error) return self->close();
                          readBody();
                        });
      return;
    }
    readBody();
  }

  // The route runs now and reads the body through a channel as it arrives; the socket is read
  // a block at a time, only while the channel has room.
  void streamBody(size_t limit) {
    streamParser_.emplace(std::move(*parser_));
    parser_.reset();
    streamParser_->body_limit(limit);
    // A body of known length is plain bytes, read straight into the blocks in large reads;
    // a chunked one goes through the parser.
    if (!streamParser_->chunked() && streamParser_->content_length()) {
      plainLeft_ = *streamParser_->content_length();
    }
    std::weak_ptr<Connection> weak = weak_from_this();
    channel_ = std::make_shared<BodyChannel>(channelBlocks, [weak] {
      if (auto self = weak.lock()) {
        asio::post(self->stream_.get_executor(), [self] { self->readBodyBlock(); });
      }
    });
    request_.bodyStream = [channel =
                               channel_](const std::function<bool(const char*, size_t)>& receive) {
      return channel->read(receive);
    };
    streaming_ = true;
    if (beast::iequals(request_.headerValue("Expect"), "100-continue")) {
      static const std::string proceed = "HTTP/1.1 100 Continue\r\n\r\n";
      continuing_ = true;
      asio::async_write(stream_, asio::buffer(proceed),
                        [self = shared_from_this()](error_code error, size_t) {
                          self->continuing_ = false;
                          if (self->answered_) return self->write();
                          if (error) return self->endBody(false);
                          self->readBodyBlock();
                        });
    } else {
      readBodyBlock();
    }
    serve(server_.workers, false);
  }

  void readBodyBlock() {
    // A room-again call can come after the body's last block: the socket then holds the
    // next request, which must not be read as more of this body.
    if (!streaming_ || bodyEnded_ || answered_ || reading_ || continuing_) return;
    if (plainLeft_ > 0) return readPlainBlock();
    incoming_.resize(streamBlock);
    auto& body = streamParser_->get().body();
    body.data = incoming_.data();
    body.size = incoming_.size();
    body.more = true;
    reading_ = true;
    http::async_read(
        stream_, buffer_, *streamParser_, [self = shared_from_this()](error_code error, size_t) {
          self->reading_ = false;
          if (self->answered_) return self->write();
          // A full block is no failure: it goes to the route, and the next is read.
          if (error == http::error::need_buffer) error = {};
          if (error) {
            // The route sees the body cut short and answers (413 for one over the limit).
            if (error == http::error::body_limit) self->tooLarge_ = true;
            self->keepAlive_ = false;
            return self->endBody(false);
          }
          self->incoming_.resize(self->incoming_.size() - self->streamParser_->get().body().size);
          bool room = self->channel_->push(std::move(self->incoming_));
          self->incoming_ = {};
          if (self->streamParser_->is_done()) return self->endBody(true);
          if (room) self->readBodyBlock();
        });
  }

  void endBody(bool complete) {
    bodyEnded_ = true;
    channel_->end(complete);
  }

  void readPlainBlock() {
    incoming_.resize(static_cast<size_t>(std::min<uint64_t>(streamBlock, plainLeft_)));
    // What came in with the head is the body's start (beyond the body: the next request).
    size_t have = asio::buffer_copy(asio::buffer(incoming_), buffer_.data());
    buffer_.consume(have);
    reading_ = true;
    asio::async_read(stream_, asio::buffer(incoming_.data() + have, incoming_.size() - have),
                     [self = shared_from_this()](error_code error, size_t) {
                       self->reading_ = false;
                       if (self->answered_) return self->write();
                       if (error) {
                         self->keepAlive_ = false;
                         return self->endBody(false);
                       }
                       self->plainLeft_ -= self->incoming_.size();
                       bool room = self->channel_->push(std::move(self->incoming_));
                       self->incoming_ = {};
                       if (self->plainLeft_ == 0) return self->endBody(true);
                       if (room) self->readBodyBlock();
                     });
  }

  // Called with the route's answer: false while a read of the body is still under way (it is
  // cancelled, and its end writes the answer).
  bool endStream() {
    answered_ = true;
    if (continuing_) return false;
    if (reading_) {
      error_code ignored;
      stream_.socket().cancel(ignored);
      return false;
    }
    // The rest of a body the route didn't read is never read: the connection ends after this.
    if (plainLeft_ > 0 || !(streamParser_->is_done() || streamParser_->content_length())) {
      keepAlive_ = false;
    }
    if (tooLarge_) {
      response_ = Response();
      response_.status = 413;
      server_.router.errorBody(response_);
    }
    channel_->end(false);
    channel_.reset();
    server_.streams--;
    streamParser_.reset();
    request_.bodyStream = nullptr;
    incoming_ = {};
    streaming_ = bodyEnded_ = answered_ = tooLarge_ = false;
    plainLeft_ = 0;
    releaseBody();
    return true;
  }

  void onBody(error_code error) {
    if (error == http::error::body_limit) return refuse(413);
    if (error) return close();
    request_.body = parser_->release().body();
    parser_.reset();
    releaseBody();
    std::string type = request_.headerValue("Content-Type");
    if (type.starts_with("application/x-www-form-urlencoded"))
      parseParams(request_.body, request_.params);
    stream_.expires_never();
    bool passwords = found_.route && !found_.undecodable && found_.route->needsPasswordWork;
    if (passwords) {
      // What can be answered without hashing is answered by the ordinary workers.
      bool queued = server_.workers.post([self = shared_from_this()](bool late) {
        if (late) {
          self->busy(false);
        } else if (self->found_.route->needsPasswordWork(self->request_)) {
          return self->serve(self->server_.passwordWorkers, true);
        } else {
          self->response_ = Response();
          self->server_.router.dispatch(self->found_, self->request_, self->response_);
        }
        asio::post(self->stream_.get_executor(), [self] { self->write(); });
      });
      if (!queued) {
        busy(false);
        write();
      }
      return;
    }
    bool quick = found_.route && !found_.undecodable && found_.route->withoutDatabase;
    serve(quick ? server_.quickWorkers : server_.workers, false);
  }

  // Runs the route on the pool, or answers busy when the pool is too far behind.
  void serve(WorkerPool& pool, bool passwords) {
    bool queued = pool.post([self = shared_from_this(), passwords](bool late) {
      if (late) {
        self->busy(passwords);
      } else {
        self->response_ = Response();
        self->server_.router.dispatch(self->found_, self->request_, self->response_);
      }
      asio::post(self->stream_.get_executor(), [self] { self->write(); });
    });
    if (!queued) {
      busy(passwords);
      asio::post(stream_.get_executor(), [self = shared_from_this()] { self->write(); });
    }
  }

  // The workers are too far behind: refused clearly, to be tried again in a moment.
  void busy(bool passwords) {
    response_ = Response();
    response_.status = passwords ? 429 : 503;
    response_.setHeader("Retry-After", "5");
    server_.router.errorBody(response_);
  }

  // Answers without running a handler, and closes: the rest of the request is unread.
  void refuse(int status) {
    releaseBody();
    keepAlive_ = false;
    response_ = Response();
    response_.status = status;
    server_.router.errorBody(response_);
    if (request_.method.empty()) request_.method = "?";
    write();
  }

  void write() {
    if (streaming_ && !endStream()) return;
    if (server_.router.logger) server_.router.logger(request_, response_);
    served_++;
    bool keep = keepAlive_ && !server_.stopping && served_ < server_.limits.keepAliveRequests &&
                response_.headerValue("Connection") != "close";
    keepAlive_ = keep;
    uint64_t length = response_.body.size();
    if (!response_.files.empty()) {
      length = 0;
      for (const FileAnswer& file : response_.files) length += file.head.size() + file.size;
    }
    if (response_.keeper) {
      length = 0;
      for (std::string_view piece : response_.pieces) length += piece.size();
    }
    bool headOnly = request_.method == "HEAD";
    head_ = statusLine(response_.status);
    for (const auto& [name, value] : response_.headers) {
      if (beast::iequals(name, "Connection") || beast::iequals(name, "Content-Length")) continue;
      head_ += oneLine(name) + ": " + oneLine(value) + "\r\n";
    }
    // A 304 carries no body, and a Content-Length there would have to be the full answer's.
    if (response_.status != 304) head_ += "Content-Length: " + std::to_string(length) + "\r\n";
    head_ += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    stream_.expires_after(server_.limits.writeStall);
    std::vector<asio::const_buffer> buffers{asio::buffer(head_)};
    if (!headOnly && response_.keeper) {
      for (std::string_view piece : response_.pieces)
        buffers.push_back(asio::buffer(piece.data(), piece.size()));
    } else if (!headOnly && response_.files.empty()) {
      buffers.push_back(asio::buffer(response_.body));
    }
    asio::async_write(stream_, buffers,
                      [self = shared_from_this(), headOnly](error_code error, size_t) {
                        if (error) return self->close();
                        if (!self->response_.files.empty() && !headOnly) {
                          self->fileAt_ = 0;
                          self->sent_ = 0;
                          return self->sendFileBlock();
                        }
                        self->finish();
                      });
  }

  // A file goes out one block at a time, read from disk only as the peer takes it, with
  // the stall limit counted afresh for each block.
  void sendFileBlock() {
    auto length = [](const FileAnswer& file) { return file.head.size() + file.size; };
    while (fileAt_ < response_.files.size() && sent_ >= length(response_.files[fileAt_])) {
      fileAt_++;
      sent_ = 0;
    }
    if (fileAt_ == response_.files.size()) return finish();
    const FileAnswer& file = response_.files[fileAt_];
    constexpr size_t blockSize = 256 * 1024;
    // The head's rest, then the file's bytes from where they were left.
    size_t head = sent_ < file.head.size() ? file.head.size() - sent_ : 0;
    uint64_t fileSent = sent_ + head - file.head.size();
    block_.resize(head + static_cast<size_t>(std::min<uint64_t>(blockSize, file.size - fileSent)));
    std::copy_n(file.head.data() + (file.head.size() - head), head, block_.data());
    if (block_.size() > head) {
      ssize_t got = ::pread(file.file->get(), block_.data() + head, block_.size() - head,
                            static_cast<off_t>(file.offset + fileSent));
      // A file that shrank or can't be read ends the connection; the peer sees a short body.
      if (got <= 0) return close();
      block_.resize(head + static_cast<size_t>(got));
    }
    stream_.expires_after(server_.limits.writeStall);
    asio::async_write(stream_, asio::buffer(block_),
                      [self = shared_from_this()](error_code error, size_t written) {
                        if (error) return self->close();
                        self->sent_ += written;
                        self->sendFileBlock();
                      });
  }

  void finish() {
    response_ = Response();
    request_.body.clear();
    request_.body.shrink_to_fit();
    block_ = std::vector<char>();
    buffer_.shrink_to_fit();
    if (!keepAlive_) return lingerClose();
    readHead();
  }

  // After an answer that ends the connection, the peer may still be sending a body we
  // refused; closing at once would reset the connection and could destroy our answer before
  // the peer reads it. So stop sending, take in and drop what still comes for a moment, then close.
  void lingerClose() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(2));
    block_.resize(64 * 1024);
    drain();
  }
  void drain() {
    stream_.async_read_some(asio::buffer(block_),
                            [self = shared_from_this()](error_code error, size_t) {
                              if (error) return self->close();
                              self->drain();
                            });
  }

  void close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  void releaseBody() {
    if (reservedBody_ == 0) return;
    server_.releaseBody(reservedBody_);
    reservedBody_ = 0;
  }

  HttpServer::Impl& server_;
  beast::tcp_stream stream_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // A streamed body: its parser, the block being read and the channel to the route.
  std::optional<http::request_parser<http::buffer_body>> streamParser_;
  std::vector<char> incoming_;
  std::shared_ptr<BodyChannel> channel_;
  bool streaming_ = false;
  bool bodyEnded_ = false;   // the body's end (whole or cut short) went to the channel
  bool reading_ = false;     // a read of the body is under way
  bool continuing_ = false;  // "100 Continue" is being written
  bool answered_ = false;    // the route has answered
  bool tooLarge_ = false;    // the body went over its limit
  uint64_t plainLeft_ = 0;   // bytes still to read of a body of known length
  Request request_;
  Router::Found found_;
  Response response_;
  std::string head_;
  std::vector<char> block_;
  uint64_t sent_ = 0;  // of the current file's head and bytes
  size_t fileAt_ = 0;  // the file being sent
  unsigned served_ = 0;
  size_t reservedBody_ = 0;
  bool keepAlive_ = false;
  bool busy_ = false;
};

std::shared_ptr<Connection> startConnection(HttpServer::Impl& server, tcp::socket socket,
                                            std::string peer) {
  auto connection = std::make_shared<Connection>(server, std::move(socket), std::move(peer));
  connection->start();
  return connection;
}

void closeIfIdle(const std::shared_ptr<Connection>& connection) {
  connection->closeIfIdle();
}

}  // namespace zuvo::store::http_detail
