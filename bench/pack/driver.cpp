// Driver of the packing and upload benchmark (bench/pack/run.sh; run by hand, never by CI).
//
//   driver pack SOURCE ARCHIVE                 zipBuild SOURCE into ARCHIVE
//   driver upload URL TOKEN GAME ARCHIVE       upload ARCHIVE as GAME's Windows build
//
// Each prints its time in seconds and the process's peak resident memory.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/publish/pack.h"
#include "core/publish/upload.h"

namespace {

using Clock = std::chrono::steady_clock;

long peakKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void report(Clock::time_point began) {
  double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::printf("seconds=%.3f peak_rss_kib=%ld\n", seconds, peakKiB());
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "pack" && argc == 4) {
    auto began = Clock::now();
    auto entry = zuvo::zipBuild(argv[2], argv[3]);
    if (!entry) {
      std::fprintf(stderr, "pack: %s\n", entry.error().message.c_str());
      return 1;
    }
    report(began);
    return 0;
  }
  if (command == "upload" && argc == 6) {
    std::string token = argv[3];
    zuvo::StoreClient store(argv[2], [token] { return token; });
    zuvo::Jobs jobs;
    auto began = Clock::now();
    auto sent =
        zuvo::upload(store, jobs, argv[4], "win", "1.0." + std::to_string(std::time(nullptr)),
                     argv[5], std::filesystem::temp_directory_path(), {});
    if (!sent) {
      std::fprintf(stderr, "upload: %s\n", sent.error().message.c_str());
      return 1;
    }
    report(began);
    return 0;
  }
  std::fprintf(stderr, "usage: driver pack SOURCE ARCHIVE | upload URL TOKEN GAME ARCHIVE\n");
  return 2;
}
