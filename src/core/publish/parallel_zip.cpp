#include "core/publish/parallel_zip.h"

#include <zlib.h>

#include <algorithm>

#include "platform/system/files.h"

namespace zuvo {

namespace {

// Every block but a file's last is exactly this size, so addFileFrom takes a full read as a sign
// that more data may follow.
constexpr size_t kBlockSize = 1 << 20;
constexpr size_t kWindow = 32 * 1024;  // deflate looks back this far
// With 8 workers, enqueue lets at most 24 blocks wait unwritten, about 24 MiB of input.
constexpr size_t kBlocksPerThread = 3;
constexpr int kLevel = 6;

// One worker's deflate state, kept from block to block.
class Deflater {
 public:
  Deflater() {
    // The -15 window bits give raw deflate with no zlib header or trailer, the form zip entries
    // store; a failed init leaves ready_ false, so every deflateBlock then fails.
    ready_ = deflateInit2(&zlib_, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready_) deflateEnd(&zlib_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Deflates `input` after `dictionary` into `packed`; the last block of a file ends the
  // stream, the others end on a byte boundary. False when zlib refuses.
  bool deflateBlock(const std::string& input, const std::string& dictionary, bool last,
                    std::string& packed) {
    if (!ready_ || deflateReset(&zlib_) != Z_OK) return false;
    if (!dictionary.empty() &&
        deflateSetDictionary(&zlib_, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size())) != Z_OK) {
      return false;
    }
    // Room for the whole block at once, and a sync flush's few bytes.
    packed.resize(deflateBound(&zlib_, static_cast<uLong>(input.size())) + 16);
    zlib_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zlib_.avail_in = static_cast<uInt>(input.size());
    size_t made = 0;
    for (;;) {
      zlib_.next_out = reinterpret_cast<Bytef*>(packed.data() + made);
      zlib_.avail_out = static_cast<uInt>(packed.size() - made);
      // A sync flush ends the output on a byte boundary so the next block's bytes can follow
      // directly; Z_FINISH writes the stream's final block.
      int result = deflate(&zlib_, last ? Z_FINISH : Z_SYNC_FLUSH);
      if (result == Z_STREAM_ERROR) return false;
      made = packed.size() - zlib_.avail_out;
      // With a sync flush, a full output buffer may still hide pending bytes, so only input used
      // up with room left over counts as done; otherwise the buffer doubles and deflate resumes.
      bool done = last ? result == Z_STREAM_END : zlib_.avail_in == 0 && zlib_.avail_out != 0;
      if (done) break;
      packed.resize(packed.size() * 2);
    }
    packed.resize(made);
    return true;
  }

 private:
  z_stream zlib_{};
  bool ready_ = false;
};

// Fills `block` from `fd` up to its size; shorter only at the end of the file.
Status readBlock(int fd, std::string& block, const std::string& name) {
  // Loops over short reads; a zero-byte read is end of file, so a block under kBlockSize is the
  // file's last.
  block.resize(kBlockSize);
  size_t filled = 0;
  while (filled < block.size()) {
    auto got = platform::readSome(fd, block.data() + filled, block.size() - filled);
    if (!got) return fail("read " + name + ": " + got.error().message);
    if (*got == 0) break;
    filled += *got;
  }
  block.resize(filled);
  return {};
}

}  // namespace

struct ParallelZip::Block {
  std::string input;
  std::string dictionary;
  bool last = false;
  // Made by a worker, which then lets the input go:
  size_t size = 0;
  std::string packed;
  uint32_t crc = 0;
  bool done = false;
  bool failed = false;
};

ParallelZip::ParallelZip(ZipWriter& writer, unsigned threads)
    : writer_(writer), blockLimit_(kBlocksPerThread * std::max(threads, 1u)) {
  // A thread count of 0, which hardware_concurrency may give, still starts one worker.
  for (unsigned i = 0; i < std::max(threads, 1u); i++) workers_.emplace_back([this] { work(); });
}

ParallelZip::~ParallelZip() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workReady_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void ParallelZip::work() {
  Deflater deflater;
  for (;;) {
    std::shared_ptr<Block> block;
    {
      std::unique_lock lock(mutex_);
      workReady_.wait(lock, [this] { return stopping_ || !todo_.empty(); });
      if (stopping_) return;
      block = std::move(todo_.front());
      todo_.pop_front();
    }
    bool made = deflater.deflateBlock(block->input, block->dictionary, block->last, block->packed);
    // The CRC covers this block alone, starting from 0, and goes with the block's input size to
    // writeDeflated.
    uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(block->input.data()),
                                    static_cast<uInt>(block->input.size())));
    size_t size = block->input.size();
    std::string().swap(block->input);
    {
      std::lock_guard lock(mutex_);
      block->size = size;
      block->crc = crc;
      block->failed = !made;
      block->done = true;
    }
    blockDone_.notify_all();
  }
}

Status ParallelZip::writeFront() {
  Step step = std::move(steps_.front());
  steps_.pop_front();
  switch (step.kind) {
    case Step::Kind::folder:
      return writer_.addFolder(step.item);
    case Step::Kind::link:
      return writer_.addLink(step.item, step.target);
    case Step::Kind::beginFile:
      return writer_.beginDeflated(step.item);
    case Step::Kind::endFile:
      return writer_.endDeflated();
    case Step::Kind::block:
      break;
  }
  blocksWaiting_--;
  Block& block = *step.block;
  {
    std::unique_lock lock(mutex_);
    // The worker sets these fields under mutex_, so reading them after this wait sees the finished
    // values.
    blockDone_.wait(lock, [&block] { return block.done; });
  }
  if (block.failed) return fail("zip: deflate failed");
  return writer_.writeDeflated(block.packed, block.crc, block.size);
}

Status ParallelZip::enqueue(Step step) {
  if (step.kind == Step::Kind::block) {
    // Bounded memory: the oldest blocks are written before another is read.
    while (blocksWaiting_ >= blockLimit_) TRY_STATUS(writeFront());
    blocksWaiting_++;
    {
      std::lock_guard lock(mutex_);
      todo_.push_back(step.block);
    }
    workReady_.notify_one();
  }
  steps_.push_back(std::move(step));
  return {};
}

Status ParallelZip::submit(std::string input, std::string dictionary, bool last) {
  auto block = std::make_shared<Block>();
  block->input = std::move(input);
  block->dictionary = std::move(dictionary);
  block->last = last;
  return enqueue(Step{Step::Kind::block, {}, {}, std::move(block)});
}

Status ParallelZip::addFolder(const ZipItem& item) {
  return enqueue(Step{Step::Kind::folder, item, {}, nullptr});
}

Status ParallelZip::addLink(const ZipItem& item, std::string_view target) {
  return enqueue(Step{Step::Kind::link, item, std::string(target), nullptr});
}

Status ParallelZip::addFileFrom(const ZipItem& item, int fd) {
  TRY_STATUS(enqueue(Step{Step::Kind::beginFile, item, {}, nullptr}));
  // One block read ahead tells whether the current one is the file's last.
  std::string current, dictionary;
  TRY_STATUS(readBlock(fd, current, item.name));
  for (;;) {
    std::string next;
    // Example: a 2.5 MiB file gives blocks of 1, 1 and 0.5 MiB, the last two primed with the 32
    // KiB before them; a file of exactly 1 MiB reads an empty next block, so its one block is
    // last; an empty file submits one empty last block.
    if (current.size() == kBlockSize) TRY_STATUS(readBlock(fd, next, item.name));
    bool last = next.empty();
    std::string nextDictionary;
    if (!last) nextDictionary = current.substr(current.size() - kWindow);
    TRY_STATUS(submit(std::move(current), std::move(dictionary), last));
    if (last) break;
    current = std::move(next);
    dictionary = std::move(nextDictionary);
  }
  return enqueue(Step{Step::Kind::endFile, {}, {}, nullptr});
}

Status ParallelZip::finish() {
  while (!steps_.empty()) TRY_STATUS(writeFront());
  return writer_.finish();
}

}  // namespace zuvo
