#include "core/store_client/resumable.h"

#include "core/store_client/part_record.h"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json_members.h"
#include "base/sha256.h"
#include "platform/system/files.h"

namespace zuvo {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr size_t kErrorBodyLimit = 64 * 1024;

std::mutex pausesMu;
std::vector<std::chrono::milliseconds> pauses = kRetryPauses;

fs::path recordOf(const fs::path& file) {
  fs::path out = file;
  out += ".json";
  return out;
}

std::optional<PartRecord> readRecord(const fs::path& file) {
  auto text = readFile(recordOf(file));
  if (!text) return {};
  return parsePartRecord(*text);
}

// Only a strong tag can promise the same bytes.
bool strongTag(const std::string& etag) {
  return etag.size() >= 2 && etag.front() == '"';
}

// "bytes FIRST-LAST/TOTAL" → FIRST and TOTAL (-1 for "*").
std::optional<std::pair<int64_t, int64_t>> contentRange(std::string_view text) {
  if (!text.starts_with("bytes ")) return {};
  text.remove_prefix(6);
  size_t dash = text.find('-'), slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return {};
  int64_t first = 0, total = -1;
  auto number = [](std::string_view digits, int64_t& into) {
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), into);
    return error == std::errc() && end == digits.data() + digits.size();
  };
  if (!number(text.substr(0, dash), first)) return {};
  std::string_view whole = text.substr(slash + 1);
  if (whole != "*" && !number(whole, total)) return {};
  return std::pair{first, total};
}

bool retryableStatus(long status) {
  return status == 408 || status == 429 || status == 502 || status == 503 || status == 504;
}

// Waits for the pause or the stop token, whichever comes first; false when stopped.
bool pause(std::chrono::milliseconds length, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  return !wake.wait_for(lock, stop, length, [] { return false; }) && !stop.stop_requested();
}

// The file and its digest, kept in step across the tries of one run.
class Partial {
 public:
  explicit Partial(fs::path path) : path_(std::move(path)) {}

  // Continues the file an earlier run left when its record names this url: its bytes go
  // into the digest now. Otherwise the file starts empty.
  Status open(const std::string& url, std::string& etag) {
    auto record = readRecord(path_);
    if (record && record->url == url) {
      record_ = record;
      TRY_STATUS(openAppending());
      TRY_ASSIGN(UniqueFd reading, platform::openForReading(path_));
      std::string block(1 << 20, '\0');
      for (;;) {
        TRY_ASSIGN(size_t got, platform::readSome(reading.get(), block.data(), block.size()));
        if (got == 0) break;
        digest_.update(block.data(), got);
        size_ += static_cast<int64_t>(got);
      }
      etag = record->etag;
      resumedFrom_ = size_;
      return {};
    }
    etag.clear();
    return restart();
  }

  // Empties the file and the digest (another version, or a server that ignored Range).
  Status restart() {
    fd_.reset();
    record_.reset();
    (void)platform::removeFile(recordOf(path_));
    TRY_ASSIGN(fd_, platform::createFile(path_, 0600, platform::Create::truncate));
    digest_ = Sha256();
    size_ = 0;
    resumedFrom_ = 0;
    return {};
  }

  Status keep(const std::string& url, const std::string& etag, int64_t total,
              const std::vector<std::pair<std::string, std::string>>& headers) {
    if (!strongTag(etag)) return {};
    return replaceFile(recordOf(path_), partRecordText(PartRecord{url, etag, total, headers}),
                       0600);
  }

  // The head an earlier run's whole file came with, when it is whole: every byte the
  // record's length names is here (a run stopped after its last byte, before the record
  // went). Nothing is left to ask for; a Range past the end would only be refused.
  std::optional<HttpAnswer> wholeFromEarlierRun() const {
    if (!record_ || record_->total <= 0 || size_ != record_->total || record_->headers.empty())
      return {};
    HttpAnswer head;
    head.status = 200;
    head.headers = record_->headers;
    head.contentLength = 0;  // nothing more comes
    return head;
  }

  Status write(std::string_view bytes) {
    TRY_STATUS(writeAll(fd_.get(), bytes));
    digest_.update(bytes);
    size_ += static_cast<int64_t>(bytes.size());
    return {};
  }

  Status close() { return platform::closeDescriptor(std::move(fd_), path_); }
  int64_t size() const { return size_; }
  int64_t resumedFrom() const { return resumedFrom_; }
  Result<std::string> hex() { return digest_.hex(); }

 private:
  Status openAppending() {
    TRY_ASSIGN(fd_, platform::createFile(path_, 0600, platform::Create::append));
    return {};
  }

  fs::path path_;
  std::optional<PartRecord> record_;  // of the earlier run continued, if any
  UniqueFd fd_;
  Sha256 digest_;
  int64_t size_ = 0;
  int64_t resumedFrom_ = 0;
};

using Kind = DownloadFailure::Kind;

std::unexpected<DownloadFailure> localFailure(Error error) {
  return std::unexpected(DownloadFailure{Kind::local, 0, {}, std::move(error)});
}

std::unexpected<DownloadFailure> stoppedFailure() {
  return std::unexpected(DownloadFailure{Kind::stopped, 0, {}, fail(kTransferStopped).error()});
}

// What one try of the transfer came to.
struct Attempt {
  Result<HttpAnswer> sent;  // the transfer's own outcome
  bool answered = false;    // a head arrived
  long status = 0;
  std::string errorBody;  // of an error answer
  int64_t total = -1;     // the whole length, -1 unknown
  HttpAnswer head;
  std::optional<DownloadFailure> final;  // ends the download: no retry
  bool startOver = false;                // a part of another version: ask again for all of it
};

// One request: continues the partial file with Range and If-Range when it has bytes and a
// tag, checks the answer's head, and writes its body into the file. `etag` becomes the tag
// of the answer taken.
Attempt attempt(const ResumableDownload& what, Partial& partial, std::string& etag) {
  HttpRequest request = what.request;
  bool continuing = partial.size() > 0 && !etag.empty();
  if (continuing) {
    request.headers.emplace_back("Range", "bytes=" + std::to_string(partial.size()) + "-");
    request.headers.emplace_back("If-Range", etag);
  }
  Attempt got;
  auto end = [&](Kind kind, Error error) -> Status {
    got.final = DownloadFailure{kind, 0, {}, error};
    return std::unexpected(std::move(error));
  };
  auto onHead = [&](const HttpAnswer& answer) -> Status {
    got.answered = true;
    got.status = answer.status;
    got.head = answer;
    if (got.status >= 400) return {};
    if (got.status == 206) {
      auto range = contentRange(answer.header("Content-Range"));
      if (!continuing || !range || range->first != partial.size()) {
        return end(Kind::local, fail("download: a range that does not continue the file").error());
      }
      // A part is only ours when it is of the version If-Range named: a cache or proxy that
      // ignores If-Range sends a part of whatever it holds now, which must never be joined
      // to the bytes before it (a store that sends no hash would not catch the mix).
      if (answer.header("ETag") != etag) {
        if (auto restarted = partial.restart(); !restarted)
          return end(Kind::local, restarted.error());
        etag.clear();
        got.startOver = true;
        return fail("download: a part of another version");
      }
      got.total = range->second;
    } else {
      // The whole file: a new version, or a server that ignores Range.
      if (partial.size() > 0) {
        if (auto restarted = partial.restart(); !restarted)
          return end(Kind::local, restarted.error());
      }
      got.total = answer.contentLength;
    }
    etag = answer.header("ETag");
    if (auto handled = what.onHead ? what.onHead(answer) : Status{}; !handled)
      return end(Kind::declined, handled.error());
    if (auto kept = partial.keep(what.request.url, etag, got.total, answer.headers); !kept)
      return end(Kind::local, kept.error());
    if (what.onProgress) what.onProgress(partial.size(), got.total);
    return {};
  };
  auto onData = [&](std::string_view chunk) -> Status {
    if (got.status >= 400) {
      size_t room = kErrorBodyLimit - got.errorBody.size();
      got.errorBody.append(chunk.substr(0, room));
      if (chunk.size() >= room) return fail("error body read");
      return {};
    }
    if (auto written = partial.write(chunk); !written) return end(Kind::local, written.error());
    if (what.onProgress) what.onProgress(partial.size(), got.total);
    return {};
  };
  got.sent = what.client->stream(request, HttpStream{.onHead = onHead, .onData = onData});
  return got;
}

}  // namespace

std::vector<std::chrono::milliseconds> retryPauses() {
  std::lock_guard lock(pausesMu);
  return pauses;
}

void setRetryPauses(std::vector<std::chrono::milliseconds> list) {
  std::lock_guard lock(pausesMu);
  pauses = std::move(list);
}

void discardPartial(const fs::path& file) {
  (void)platform::removeFile(file);
  (void)platform::removeFile(recordOf(file));
}

bool partialCanResume(const fs::path& file) {
  return readRecord(file).has_value();
}

std::optional<std::pair<int64_t, int64_t>> partialProgress(const fs::path& file) {
  auto record = readRecord(file);
  if (!record) return {};
  auto info = platform::pathInfo(file, platform::Follow::no);
  if (!info || info->kind != platform::FileKind::regular) return {};
  return std::pair{static_cast<int64_t>(info->size), record->total};
}

std::expected<Downloaded, DownloadFailure> download(const ResumableDownload& what) {
  std::error_code ec;
  fs::create_directories(what.file.parent_path(), ec);
  if (ec) {
    return localFailure(
        fail("mkdir " + what.file.parent_path().string() + ": " + ec.message()).error());
  }

  Partial partial(what.file);
  std::string etag;
  if (auto opened = partial.open(what.request.url, etag); !opened) {
    discardPartial(what.file);  // unreadable: start over
    if (auto again = partial.restart(); !again) return localFailure(again.error());
  }

  if (auto head = partial.wholeFromEarlierRun()) {
    if (auto closed = partial.close(); !closed) return localFailure(closed.error());
    auto digest = partial.hex();
    if (!digest) return localFailure(digest.error());
    // The record stays until the caller has checked the bytes: one that can't use them yet
    // (no room) finds the file whole again next time.
    return Downloaded{std::move(*head), *digest, partial.size(), partial.size(), true};
  }

  const auto waits = retryPauses();
  size_t waited = 0;  // pauses used since the last try that moved bytes
  DownloadFailure last{Kind::unreachable, 0, {}, fail("not tried").error()};
  for (;;) {
    const int64_t before = partial.size();
    Attempt got = attempt(what, partial, etag);
    if (got.final) {
      (void)partial.close();
      return std::unexpected(std::move(*got.final));
    }
    // At once and whole; the emptied file sends no Range, so this happens once per run.
    if (got.startOver) continue;
    if (got.sent && got.status < 400) {
      if (auto closed = partial.close(); !closed) return localFailure(closed.error());
      auto digest = partial.hex();
      if (!digest) return localFailure(digest.error());
      (void)platform::removeFile(recordOf(what.file));  // complete: nothing to continue
      return Downloaded{std::move(got.head), *digest, partial.size(), partial.resumedFrom(), false};
    }
    if (what.request.stop.stop_requested()) {
      (void)partial.close();
      return stoppedFailure();
    }
    if (got.answered && got.status >= 400) {
      last = DownloadFailure{Kind::refused, got.status, got.errorBody,
                             fail("HTTP " + std::to_string(got.status)).error()};
      if (got.status == 416) {  // the range no longer fits what the server has: start over
        etag.clear();
        if (auto restarted = partial.restart(); !restarted) return localFailure(restarted.error());
      } else if (!retryableStatus(got.status)) {
        return std::unexpected(std::move(last));
      }
    } else {
      last = DownloadFailure{
          got.answered ? Kind::broken : Kind::unreachable,
          0,
          {},
          got.sent ? fail("HTTP " + std::to_string(got.status)).error() : got.sent.error()};
    }
    // The retry policy: a try that moved bytes starts the count of pauses again.
    if (partial.size() > before) waited = 0;
    if (waited >= waits.size()) {
      (void)partial.close();
      return std::unexpected(std::move(last));
    }
    std::chrono::milliseconds length = waits[waited++];
    if (what.onWait) what.onWait(static_cast<int>(waited) + 1, length, partial.size(), got.total);
    if (!pause(length, what.request.stop)) {
      (void)partial.close();
      return stoppedFailure();
    }
  }
}

}  // namespace zuvo
