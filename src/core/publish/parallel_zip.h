#pragma once
// A zip archive whose files are deflated on several threads while one thread reads the
// files and writes the archive in order. Each file is cut into blocks of 1 MiB; a block
// starts from the last 32 KiB of the one before it as its dictionary, and every block but
// a file's last ends on a byte boundary (a sync flush), so the blocks joined in order are
// one ordinary deflate stream. Entries land in the order they are added, with the
// ZipWriter's own headers, descriptors and central directory. At most a few blocks per
// thread are in memory at once, whatever the size of the files.
//
// One ParallelZip is used by one thread at a time; its workers are its own.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/zip_writer.h"

namespace zuvo {

class ParallelZip {
 public:
  // Writes through `writer` (not owned), deflating on `threads` worker threads.
  ParallelZip(ZipWriter& writer, unsigned threads);
  ~ParallelZip();
  ParallelZip(const ParallelZip&) = delete;
  ParallelZip& operator=(const ParallelZip&) = delete;

  Status addFolder(const ZipItem& item);
  Status addLink(const ZipItem& item, std::string_view target);
  // Reads the rest of `fd` (not owned) before it returns; its blocks may still be deflating.
  Status addFileFrom(const ZipItem& item, int fd);
  // Writes everything still waiting, then the writer's central directory.
  Status finish();

 private:
  struct Block;
  struct Step {
    enum class Kind { folder, link, beginFile, block, endFile } kind;
    ZipItem item;
    std::string target;  // a link's
    std::shared_ptr<Block> block;
  };

  Status enqueue(Step step);
  Status submit(std::string input, std::string dictionary, bool last);
  Status writeFront();
  void work();

  ZipWriter& writer_;
  std::deque<Step> steps_;  // in archive order, not yet written
  size_t blocksWaiting_ = 0;
  size_t blockLimit_;

  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable blockDone_;
  std::deque<std::shared_ptr<Block>> todo_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zuvo
