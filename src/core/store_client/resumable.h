#pragma once
// A download into a file that survives the network. A transfer that breaks off, stalls, is
// never answered or is answered 5xx (a store restarting behind its proxy) is tried again
// after growing pauses, continuing from the bytes already in the file with Range and
// If-Range; a server that sends the whole file again (another version: its ETag changed)
// starts it over, so two versions are never joined. The file's ETag is kept beside it
// (".json"), so a later run continues too while the server still sends the same version.
// The SHA-256 covers the file exactly once: the bytes already on disk are read into it when
// a run resumes, and its state is kept across the retries of one run.
//
// Threads: one download per file at a time (the caller's busy key); the retry settings are
// process-wide and may be read from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/store_client/http.h"

namespace zuvo {

// The pauses before each further try of a download that made no progress since its last
// try; a try that moved bytes forward starts the count again.
// About half a minute in all: long enough for a store to restart or a phone to find its
// network again, short enough that a player who is really offline hears it soon.
inline const std::vector<std::chrono::milliseconds> kRetryPauses = {
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
    std::chrono::seconds(8), std::chrono::seconds(15)};
std::vector<std::chrono::milliseconds> retryPauses();
void setRetryPauses(std::vector<std::chrono::milliseconds> pauses);  // tests shorten them

struct ResumableDownload {
  HttpClient* client = nullptr;
  HttpRequest request;         // url, authorization, stop token (kept: the file stays)
  std::filesystem::path file;  // the partial file; its record is `file` + ".json"
  // Each answer's head (status below 400) before any byte of it is written; a failure ends
  // the download without a retry.
  std::function<Status(const HttpAnswer& head)> onHead;
  // Bytes in the file and the whole length (-1 unknown), at each answer and block.
  std::function<void(int64_t done, int64_t total)> onProgress;
  // Before a pause: which try comes next (2 for the first retry), the pause, bytes so far.
  std::function<void(int attempt, std::chrono::milliseconds pause, int64_t done, int64_t total)>
      onWait;
};

struct Downloaded {
  HttpAnswer head;     // the last answer's head
  std::string sha256;  // of the whole file, lower-case hex
  int64_t size = 0;
  int64_t resumedFrom = 0;  // bytes taken from an earlier run's file (0: started afresh)
  // The earlier run's file was already whole: nothing was asked for, `head` is the one its
  // bytes came with (onHead did not see it) and its bytes are still to be checked against
  // what that head promised.
  bool fromEarlierRun = false;
};

// How a download ended without its file.
struct DownloadFailure {
  enum class Kind {
    unreachable,  // never answered
    refused,      // an error answer (status, body)
    broken,       // broke off, every retry used up
    stopped,      // its stop token was set: the file and record stay for the next time
    declined,     // onHead refused the answer: its `error`
    local,        // the file could not be written: `error`
  } kind = Kind::broken;
  long status = 0;
  std::string body;  // of an error answer, at most 64 KiB
  Error error;
};

std::expected<Downloaded, DownloadFailure> download(const ResumableDownload& what);

// Removes the partial file and its record.
void discardPartial(const std::filesystem::path& file);
// True when the file has a record naming the ETag it continues (it can still serve).
bool partialCanResume(const std::filesystem::path& file);
// How far a file that can resume got: bytes in it, and the whole length (-1 unknown).
std::optional<std::pair<int64_t, int64_t>> partialProgress(const std::filesystem::path& file);

}  // namespace zuvo
