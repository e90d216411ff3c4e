#include "core/store_client/resumable.h"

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

struct Record {
  std::string url, etag;
  int64_t total = -1;
};

std::optional<Record> readRecord(const fs::path& file) {
  auto text = readFile(recordOf(file));
  if (!text) return {};
  auto value = nlohmann::json::parse(*text, nullptr, false);
  auto url = textMember(value, "url");
  auto etag = textMember(value, "etag");
  if (!url || !etag || etag->empty()) return {};
  return Record{*url, *etag, integerMember(value, "total").value_or(-1)};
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
    (void)platform::removeFile(recordOf(path_));
    TRY_ASSIGN(fd_, platform::createFile(path_, 0600, platform::Create::truncate));
    digest_ = Sha256();
    size_ = 0;
    resumedFrom_ = 0;
    return {};
  }

  Status keep(const std::string& url, const std::string& etag, int64_t total) {
    if (!strongTag(etag)) return {};
    nlohmann::json record{{"url", url}, {"etag", etag}, {"total", total}};
    return replaceFile(recordOf(path_), record.dump(), 0600);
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
  UniqueFd fd_;
  Sha256 digest_;
  int64_t size_ = 0;
  int64_t resumedFrom_ = 0;
};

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
  using Kind = DownloadFailure::Kind;
  auto local = [](Error error) {
    return std::unexpected(DownloadFailure{Kind::local, 0, {}, std::move(error)});
  };
  std::error_code ec;
  fs::create_directories(what.file.parent_path(), ec);
  if (ec)
    return local(fail("mkdir " + what.file.parent_path().string() + ": " + ec.message()).error());

  Partial partial(what.file);
  std::string etag;
  if (auto opened = partial.open(what.request.url, etag); !opened) {
    discardPartial(what.file);  // unreadable: start over
    if (auto again = partial.restart(); !again) return local(again.error());
  }

  const auto waits = retryPauses();
  size_t waited = 0;  // pauses used since the last try that moved bytes
  DownloadFailure last{Kind::unreachable, 0, {}, fail("not tried").error()};
  for (;;) {
    HttpRequest request = what.request;
    bool continuing = partial.size() > 0 && !etag.empty();
    if (continuing) {
      request.headers.emplace_back("Range", "bytes=" + std::to_string(partial.size()) + "-");
      request.headers.emplace_back("If-Range", etag);
    }
    const int64_t before = partial.size();
    bool answered = false;
    long status = 0;
    std::string errorBody;
    int64_t total = -1;
    std::optional<Error> refused;  // local, not retried
    bool declined = false;
    HttpAnswer head;
    HttpStream handlers{
        .onHead = [&](const HttpAnswer& answer) -> Status {
          answered = true;
          status = answer.status;
          head = answer;
          if (status >= 400) return {};
          auto stop = [&](Error error) -> Status {
            refused = error;
            return std::unexpected(std::move(error));
          };
          if (status == 206) {
            auto range = contentRange(answer.header("Content-Range"));
            if (!continuing || !range || range->first != partial.size()) {
              return stop(fail("download: a range that does not continue the file").error());
            }
            total = range->second;
          } else {
            // The whole file: a new version, or a server that ignores Range.
            if (partial.size() > 0) {
              if (auto restarted = partial.restart(); !restarted) return stop(restarted.error());
            }
            total = answer.contentLength;
          }
          etag = answer.header("ETag");
          if (auto handled = what.onHead ? what.onHead(answer) : Status{}; !handled) {
            declined = true;
            return stop(handled.error());
          }
          if (auto kept = partial.keep(what.request.url, etag, total); !kept)
            return stop(kept.error());
          if (what.onProgress) what.onProgress(partial.size(), total);
          return {};
        },
        .onData = [&](std::string_view chunk) -> Status {
          if (status >= 400) {
            size_t room = kErrorBodyLimit - errorBody.size();
            errorBody.append(chunk.substr(0, room));
            if (chunk.size() >= room) return fail("error body read");
            return {};
          }
          if (auto written = partial.write(chunk); !written) {
            refused = written.error();
            return written;
          }
          if (what.onProgress) what.onProgress(partial.size(), total);
          return {};
        },
    };
    auto sent = what.client->stream(request, handlers);
    if (refused) {
      (void)partial.close();
      if (declined) return std::unexpected(DownloadFailure{Kind::declined, 0, {}, *refused});
      return local(*refused);
    }
    if (sent && status < 400) {
      if (auto closed = partial.close(); !closed) return local(closed.error());
      auto digest = partial.hex();
      if (!digest) return local(digest.error());
      (void)platform::removeFile(recordOf(what.file));  // complete: nothing to continue
      return Downloaded{std::move(head), *digest, partial.size(), partial.resumedFrom()};
    }
    if (what.request.stop.stop_requested()) {
      (void)partial.close();
      return std::unexpected(DownloadFailure{Kind::stopped, 0, {}, fail(kTransferStopped).error()});
    }
    if (answered && status >= 400) {
      last = DownloadFailure{Kind::refused, status, errorBody,
                             fail("HTTP " + std::to_string(status)).error()};
      if (status == 416) {  // the range no longer fits what the server has: start over
        etag.clear();
        if (auto restarted = partial.restart(); !restarted) return local(restarted.error());
      } else if (!retryableStatus(status)) {
        return std::unexpected(std::move(last));
      }
    } else {
      last = DownloadFailure{answered ? Kind::broken : Kind::unreachable,
                             0,
                             {},
                             sent ? fail("HTTP " + std::to_string(status)).error() : sent.error()};
    }
    if (partial.size() > before) waited = 0;  // it moved: the count starts again
    if (waited >= waits.size()) {
      (void)partial.close();
      return std::unexpected(std::move(last));
    }
    std::chrono::milliseconds length = waits[waited++];
    if (what.onWait) what.onWait(static_cast<int>(waited) + 1, length, partial.size(), total);
    if (!pause(length, what.request.stop)) {
      (void)partial.close();
      return std::unexpected(DownloadFailure{Kind::stopped, 0, {}, fail(kTransferStopped).error()});
    }
  }
}

}  // namespace zuvo
