#pragma once
// Test pieces for the games-on-this-computer code: zip archives built with libzip, a window
// stand-in that records events with their time, and a wait for a busy key.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/jobs.h"
#include "core/shell.h"
#include "support.h"

namespace zuvo::testing {

namespace fs = std::filesystem;

struct ZipEntry {
  std::string name;
  std::string data;
  zip_uint8_t system = ZIP_OPSYS_UNIX;
  zip_uint32_t attributes = 0100644u << 16;
  bool stored = false;  // no compression, so the bytes can be found and spoilt
};

inline ZipEntry file(std::string name, std::string data, unsigned mode = 0644) {
  return {std::move(name), std::move(data), ZIP_OPSYS_UNIX, (0100000u | mode) << 16};
}
inline ZipEntry folder(std::string name) {
  return {std::move(name), "", ZIP_OPSYS_UNIX, (0040755u << 16) | 0x10};
}
inline ZipEntry link(std::string name, std::string target) {
  return {std::move(name), std::move(target), ZIP_OPSYS_UNIX, 0120777u << 16};
}
// A file as Windows tools write it: MS-DOS attributes only (0x01 read-only).
inline ZipEntry dosFile(std::string name, std::string data, bool readOnly) {
  return {std::move(name), std::move(data), ZIP_OPSYS_DOS, readOnly ? 0x21u : 0x20u};
}

inline void writeZip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  if (entries.empty()) {  // libzip won't write an archive without entries
    std::ofstream(path, std::ios::binary) << std::string("PK\x05\x06", 4) << std::string(18, '\0');
    return;
  }
  int error = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const auto& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    ASSERT_NE(source, nullptr);
    zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
    ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
    auto i = static_cast<zip_uint64_t>(index);
    ASSERT_EQ(zip_file_set_external_attributes(archive, i, 0, entry.system, entry.attributes), 0);
    if (entry.stored) {
      ASSERT_EQ(zip_set_file_compression(archive, i, ZIP_CM_STORE, 0), 0);
    }
  }
  ASSERT_EQ(zip_close(archive), 0);
}

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

#ifndef _WIN32  // Windows keeps no modes
inline unsigned modeOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}
#endif

struct Event {
  std::string name;
  nlohmann::json value;
  std::chrono::steady_clock::time_point at;
};

// The window as the launcher sees it: records every event; the file dialog answers from a
// queue (an empty queue means the person closed it).
class EventShell : public Shell {
 public:
  // Runs inside emit, before the event is recorded (to look at the jobs at that moment).
  std::function<void(const Event&)> onEmit;

  void emit(std::string_view name, const nlohmann::json& value) override {
    Event event{std::string(name), value, std::chrono::steady_clock::now()};
    if (onEmit) onEmit(event);
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  Result<std::string> openFile(const OpenFileOptions& options) override {
    std::lock_guard lock(mu_);
    dialogs_.push_back(options);
    if (answers_.empty()) return std::string();
    auto answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  void openBrowser(const std::string&) override {}
  void unminimise() override {}
  void show() override {}
  void setAlwaysOnTop(bool) override {}
  void quit() override {}

  void queueAnswer(Result<std::string> answer) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(answer));
  }
  std::vector<OpenFileOptions> dialogs() {
    std::lock_guard lock(mu_);
    return dialogs_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The "task" events of one job (by id), in order.
  std::vector<nlohmann::json> tasks(const std::string& id) {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& event : events_) {
      if (event.name == "task" && event.value.value("id", "") == id) out.push_back(event.value);
    }
    return out;
  }
  // Waits (generously) for the job's finished event and returns it; null on time-out.
  nlohmann::json waitFinished(const std::string& id,
                              std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    nlohmann::json found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& event : events_) {
        if (event.name == "task" && event.value.value("id", "") == id &&
            event.value.value("finished", false)) {
          found = event.value;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::deque<Result<std::string>> answers_;
  std::vector<OpenFileOptions> dialogs_;
};

// Waits until no job holds the key (the job's thread is done with its collaborators).
inline bool waitKeyFree(Jobs& jobs, const std::string& key) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (jobs.begin(key)) {
      jobs.end(key);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace zuvo::testing
