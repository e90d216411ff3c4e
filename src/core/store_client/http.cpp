#include "core/store_client/http.h"
#include "core/store_client/trusted_roots.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "platform/platform.h"

namespace zuvo {

namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// State of one transfer, reached from curl's callbacks.
struct Transfer {
  HttpAnswer answer;
  const HttpStream* handlers = nullptr;  // null: collect the body in memory
  size_t bodyLimit = 0;
  bool cut = false;  // stopped on purpose at the body limit
  bool headDelivered = false;
  std::optional<Error> handlerError;
  long lastStatusSeen = 0;
  const HttpBodySource* source = nullptr;
  std::chrono::milliseconds stallLimit{0};
  curl_off_t moved = -1;  // bytes moved either way at the last change
  std::chrono::steady_clock::time_point movedAt{};
  bool stalled = false;
  std::stop_token stop;
  bool stopped = false;
};

size_t onRead(char* into, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  auto got = transfer->source->read(into, size * count);
  if (!got) {
    transfer->handlerError = got.error();
    return CURL_READFUNC_ABORT;
  }
  return *got;
}

// Called by curl at least once a second while a transfer runs, moving or not.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->stop.stop_requested()) {
    transfer->stopped = true;
    return 1;  // stops the transfer
  }
  if (transfer->stallLimit.count() == 0) return 0;
  auto now = std::chrono::steady_clock::now();
  if (downloaded + uploaded != transfer->moved) {
    transfer->moved = downloaded + uploaded;
    transfer->movedAt = now;
    return 0;
  }
  if (now - transfer->movedAt >= transfer->stallLimit) {
    transfer->stalled = true;
    return 1;  // stops the transfer
  }
  return 0;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new response (redirects, 100 Continue): start over
    transfer->answer.headers.clear();
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer->answer.headers.emplace_back(asciiLower(trim(line.substr(0, colon))),
                                          trim(line.substr(colon + 1)));
  }
  return size * count;
}

Status deliverHead(CURL* easy, Transfer& transfer) {
  if (transfer.headDelivered) return {};
  transfer.headDelivered = true;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer.answer.status);
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  transfer.answer.contentLength = length;
  if (transfer.handlers && transfer.handlers->onHead)
    return transfer.handlers->onHead(transfer.answer);
  return {};
}

struct BodyContext {
  Transfer* transfer;
  CURL* easy;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* context = static_cast<BodyContext*>(user);
  Transfer& transfer = *context->transfer;
  size_t total = size * count;
  if (auto head = deliverHead(context->easy, transfer); !head) {
    transfer.handlerError = head.error();
    return CURL_WRITEFUNC_ERROR;
  }
  if (transfer.handlers) {
    if (auto written = transfer.handlers->onData(std::string_view(data, total)); !written) {
      transfer.handlerError = written.error();
      return CURL_WRITEFUNC_ERROR;
    }
    return total;
  }
  size_t room = transfer.bodyLimit - transfer.answer.body.size();
  if (total > room) {
    transfer.answer.body.append(data, room);
    transfer.cut = true;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer.answer.body.append(data, total);
  return total;
}

}  // namespace

// The name cache, shared by every transfer of one client. Only that: libcurl does not
// support sharing the connection cache between transfers running on several threads.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Shared() { curl_share_cleanup(share); }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

std::string HttpAnswer::header(std::string_view name) const {
  std::string wanted = asciiLower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return {};
}

HttpClient::HttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {
  static CurlGlobal global;
  shared_ = new Shared();
}

HttpClient::~HttpClient() {
  delete shared_;
}

namespace {

// An HTTP token (RFC 9110): letters, digits and !#$%&'*+-.^_`|~, at least one.
bool isToken(std::string_view text) {
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kMarks.find(c) != std::string_view::npos;
  });
}

}  // namespace

Status checkRequest(const HttpRequest& request) {
  if (!isToken(request.method)) return fail("bad method");
  CURLU* url = curl_url();
  if (!url) return fail("curl: out of memory");
  CURLUcode code = curl_url_set(url, CURLUPART_URL, request.url.c_str(), 0);
  curl_url_cleanup(url);
  if (code != CURLUE_OK) return fail(std::string("bad URL: ") + curl_url_strerror(code));
  return {};
}

namespace {

Result<HttpAnswer> perform(const HttpRequest& request, CURLSH* share,
                           std::chrono::milliseconds timeout, std::string_view roots,
                           Transfer& transfer) {
  if (auto valid = checkRequest(request); !valid) return std::unexpected(valid.error());
  Easy easy(curl_easy_init());
  if (!easy) return fail("curl: cannot make a request");
  CURL* handle = easy.get();
  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return fail("curl: out of memory");
    headers.release();
    headers.reset(grown);
  }
  // Never wait for "100 Continue" before sending a body.
  if (curl_slist* grown = curl_slist_append(headers.get(), "Expect:")) {
    headers.release();
    headers.reset(grown);
  }
  BodyContext context{&transfer, handle};
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  // The system's proxy settings, where curl doesn't read them itself (Windows).
  if (std::string proxy = platform::systemProxy(request.url); !proxy.empty()) {
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  if (request.source) {
    transfer.source = &*request.source;
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.source->length));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
  } else if (request.body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    // An empty body still says "Content-Length: 0", which servers expect of these methods,
    // and no made-up content type.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    if (curl_slist* grown = curl_slist_append(headers.get(), "Content-Type:")) {
      headers.release();
      headers.reset(grown);
    }
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_SHARE, share);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (!roots.empty()) {
    // Only these roots: curl then checks the chain itself. Schannel's own check (the
    // default on Windows) accepts any certificate where the system's verification is
    // missing, as under Wine.
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
  }
  // Windows (Schannel) checks revocation, and fails every call where the revocation servers
  // can't be reached (closed networks, captive portals): a check that can't be made is
  // skipped, a certificate known revoked is still refused. Other TLS libraries ignore this.
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION,
                   request.redirects == Redirects::Follow ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &context);
  if (timeout.count() > 0)
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  transfer.stop = request.stop;
  if (transfer.stallLimit.count() > 0 || transfer.stop.stop_possible()) {
    transfer.movedAt = std::chrono::steady_clock::now();
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  }

  CURLcode code = curl_easy_perform(handle);
  if (transfer.handlerError) return std::unexpected(*transfer.handlerError);
  if (transfer.stalled) return fail(kTransferStalled);
  if (transfer.stopped) return fail(kTransferStopped);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.cut)) {
    // An answer that broke off before its first body byte: its head still reaches the
    // handlers, so a stream can tell a cut body from a request that was never answered.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.handlers && status >= 200 && !transfer.headDelivered) {
      if (auto head = deliverHead(handle, transfer); !head) return std::unexpected(head.error());
    }
    return fail(std::string("curl: ") + curl_easy_strerror(code));
  }
  if (auto head = deliverHead(handle, transfer); !head)
    return std::unexpected(head.error());  // empty body
  return std::move(transfer.answer);
}

}  // namespace

Result<HttpAnswer> HttpClient::send(const HttpRequest& request, size_t bodyLimit) {
  Transfer transfer;
  transfer.bodyLimit = bodyLimit;
  transfer.stallLimit = stallLimit_.load();
  return perform(request, shared_->share, timeout_, roots_ ? *roots_ : trustedRoots(), transfer);
}

Result<HttpAnswer> HttpClient::stream(const HttpRequest& request, const HttpStream& handlers) {
  Transfer transfer;
  transfer.handlers = &handlers;
  transfer.stallLimit = stallLimit_.load();
  return perform(request, shared_->share, timeout_, roots_ ? *roots_ : trustedRoots(), transfer);
}

HttpClient& apiClient() {
  static HttpClient client(std::chrono::seconds(30));
  return client;
}

HttpClient& transferClient() {
  static HttpClient client(std::chrono::milliseconds(0));
  static const bool limited = (client.setStallLimit(kTransferStallLimit), true);
  (void)limited;
  return client;
}

}  // namespace zuvo
