// The archive as other zip readers see it: where it begins in the file, and ZIP64 fields that
// libzip demands but other readers do without.

#include "core/install/zip_view.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/unique_fd.h"
#include "platform/system/files.h"

namespace zuvo {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kAllOnes32 = 0xFFFFFFFF;
constexpr size_t kEndRecord = 22, kLargestComment = 65535, kLocator = 20, kEndRecord64 = 56;
constexpr size_t kCentralHeader = 46;
constexpr uint16_t kZip64Field = 0x0001;

uint64_t little(const char* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; i--) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

void putLittle(char* at, uint64_t value, int count) {
  for (int i = 0; i < count; i++) at[i] = static_cast<char>(value >> (8 * i));
}

void appendLittle(std::string& out, uint64_t value, int count) {
  out.resize(out.size() + static_cast<size_t>(count));
  putLittle(out.data() + out.size() - count, value, count);
}

// Reads exactly out.size() bytes at `offset`; false when the file ends or fails first.
bool readAt(int file, std::string& out, uint64_t offset) {
  size_t done = 0;
  while (done < out.size()) {
    auto got = platform::readAt(file, out.data() + done, out.size() - done, offset + done);
    if (!got || *got == 0) return false;
    done += *got;
  }
  return true;
}

// Where the archive lies in the file, from its end records.
struct Layout {
  uint64_t start = 0;            // where the archive begins in the file
  uint64_t directoryOffset = 0;  // counted from the archive's start
  uint64_t directorySize = 0;
  bool zip64 = false;      // the end records begin with a ZIP64 end record and its locator
  std::string endRecords;  // (those,) the end record and its comment
};

// The end records give the central directory's offset counted from the archive's start, and
// the directory ends right before them; the difference is what stands before the archive.
// As Go does, an offset that already finds a directory from the file's start wins.
std::optional<Layout> findLayout(int file, uint64_t fileSize) {
  uint64_t tailSize =
      std::min<uint64_t>(fileSize, kEndRecord + kLargestComment + kLocator + kEndRecord64);
  std::string tail(tailSize, '\0');
  if (!readAt(file, tail, fileSize - tailSize)) return std::nullopt;
  for (size_t at = tail.size() >= kEndRecord ? tail.size() - kEndRecord + 1 : 0; at-- > 0;) {
    const char* end = tail.data() + at;
    if (std::memcmp(end, "PK\5\6", 4) != 0) continue;
    size_t endLength = kEndRecord + little(end + 20, 2);
    if (at + endLength > tail.size()) continue;  // comment too long: not the end record
    Layout layout;
    layout.directorySize = little(end + 12, 4);
    layout.directoryOffset = little(end + 16, 4);
    size_t recordsAt = at;
    if (at >= kLocator + kEndRecord64 && std::memcmp(end - kLocator, "PK\6\7", 4) == 0 &&
        std::memcmp(end - kLocator - kEndRecord64, "PK\6\6", 4) == 0) {
      const char* end64 = end - kLocator - kEndRecord64;
      recordsAt = at - kLocator - kEndRecord64;
      layout.zip64 = true;
      layout.directorySize = little(end64 + 40, 8);
      layout.directoryOffset = little(end64 + 48, 8);
    }
    layout.endRecords = tail.substr(recordsAt, at - recordsAt + endLength);
    uint64_t recordsInFile = fileSize - tailSize + recordsAt;
    if (layout.directorySize > recordsInFile ||
        layout.directoryOffset > recordsInFile - layout.directorySize) {
      return std::nullopt;
    }
    layout.start = recordsInFile - layout.directorySize - layout.directoryOffset;
    std::string signature(4, '\0');
    if (layout.start > 0 && readAt(file, signature, layout.directoryOffset) &&
        signature == "PK\1\2") {
      layout.start = 0;
    }
    return layout;
  }
  return std::nullopt;
}

// A libzip error record, released when it goes away.
struct ZipError {
  ZipError() { zip_error_init(&value); }
  ~ZipError() { zip_error_fini(&value); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
  zip_error_t value;
};

bool hasField(std::string_view extra, uint16_t id) {
  while (extra.size() >= 4) {
    if (little(extra.data(), 2) == id) return true;
    size_t length = little(extra.data() + 2, 2);
    if (length > extra.size() - 4) return false;
    extra.remove_prefix(4 + length);
  }
  return false;
}

// The central directory with a ZIP64 field added to each entry whose uncompressed size,
// compressed size or offset is 0xFFFFFFFF and that has no such field: the field holds the same
// values, 64 bits wide, which is how other readers take them. None when no entry needs it or
// the directory doesn't divide into entries (libzip's refusal stands then).
std::optional<std::string> withZip64Fields(std::string_view directory) {
  std::string out;
  bool added = false;
  while (!directory.empty()) {
    if (directory.size() < kCentralHeader || !directory.starts_with("PK\1\2")) return std::nullopt;
    const char* header = directory.data();
    size_t nameLength = little(header + 28, 2), extraLength = little(header + 30, 2);
    size_t entryLength = kCentralHeader + nameLength + extraLength + little(header + 32, 2);
    if (directory.size() < entryLength) return std::nullopt;
    std::string field;             // in the order the ZIP64 field lists them
    for (int at : {24, 20, 42}) {  // uncompressed size, compressed size, local header offset
      if (little(header + at, 4) == kAllOnes32) appendLittle(field, kAllOnes32, 8);
    }
    size_t extraEnd = kCentralHeader + nameLength + extraLength;
    if (field.empty() ||
        hasField(directory.substr(kCentralHeader + nameLength, extraLength), kZip64Field) ||
        extraLength + 4 + field.size() > 0xFFFF) {
      out += directory.substr(0, entryLength);
    } else {
      size_t entryAt = out.size();
      out += directory.substr(0, extraEnd);
      putLittle(out.data() + entryAt + 30, extraLength + 4 + field.size(), 2);
      appendLittle(out, kZip64Field, 2);
      appendLittle(out, field.size(), 2);
      out += field;
      out += directory.substr(extraEnd, entryLength - extraEnd);  // the comment
      added = true;
    }
    directory.remove_prefix(entryLength);
  }
  if (!added) return std::nullopt;
  return out;
}

// The end records, moved to follow a directory of `directorySize` bytes.
std::optional<std::string> endRecordsFor(const Layout& layout, uint64_t directorySize) {
  std::string records = layout.endRecords;
  char* end = records.data();
  if (layout.zip64) {
    putLittle(records.data() + 40, directorySize, 8);
    putLittle(records.data() + kEndRecord64 + 8, layout.directoryOffset + directorySize, 8);
    end += kEndRecord64 + kLocator;
    if (little(end + 12, 4) == kAllOnes32) return records;
  }
  if (directorySize >= kAllOnes32) {
    if (!layout.zip64) return std::nullopt;
    directorySize = kAllOnes32;
  }
  putLittle(end + 12, directorySize, 4);
  return records;
}

// A libzip source callback over the file's bytes [start, start + headLength), followed by
// `tail` (the central directory and end records made here).
class ArchiveView {
 public:
  ArchiveView(UniqueFd file, uint64_t start, uint64_t headLength, std::string tail)
      : file_(std::move(file)), start_(start), headLength_(headLength), tail_(std::move(tail)) {}

  static zip_int64_t callback(void* view, void* data, zip_uint64_t length,
                              zip_source_cmd_t command) {
    return static_cast<ArchiveView*>(view)->handle(data, length, command);
  }

 private:
  uint64_t size() const { return headLength_ + tail_.size(); }

  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        position_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_.value);
        if (!stat) return -1;
        zip_stat_init(stat);
        stat->size = size();
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_SEEK: {
        zip_int64_t to =
            zip_source_seek_compute_offset(position_, size(), data, length, &error_.value);
        if (to < 0) return -1;
        position_ = static_cast<uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(position_);
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_.value, data, length);
      case ZIP_SOURCE_FREE:
        delete this;  // the source owns the view
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_SEEK,
            ZIP_SOURCE_TELL, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
      default:
        zip_error_set(&error_.value, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t read(char* out, zip_uint64_t length) {
    length = std::min<uint64_t>(length, size() - std::min(position_, size()));
    uint64_t done = 0;
    while (done < length && position_ < headLength_) {
      size_t want = std::min<uint64_t>(length - done, headLength_ - position_);
      auto got = platform::readAt(file_.get(), out + done, want, start_ + position_);
      if (!got || *got == 0) {  // failed, or the file shrank under us
        zip_error_set(&error_.value, ZIP_ER_READ, EIO);
        return -1;
      }
      done += *got;
      position_ += *got;
    }
    if (done < length) {
      tail_.copy(out + done, length - done, position_ - headLength_);
      position_ += length - done;
      done = length;
    }
    return static_cast<zip_int64_t>(done);
  }

  UniqueFd file_;
  uint64_t start_, headLength_;
  std::string tail_;
  uint64_t position_ = 0;
  ZipError error_;
};

}  // namespace

Result<ZipSource> otherReadersSource(const fs::path& path) {
  TRY_ASSIGN(UniqueFd file, platform::openForReading(path));
  auto info = platform::descriptorInfo(file.get());
  if (!info) return fail("stat " + path.string() + ": " + info.error().message);
  auto layout = findLayout(file.get(), info->size);
  if (!layout) return fail("no end record in " + path.string());

  std::string directory(layout->directorySize, '\0');
  if (!readAt(file.get(), directory, layout->start + layout->directoryOffset)) {
    return fail("read " + path.string() + ": the central directory is cut short");
  }
  auto rewritten = withZip64Fields(directory);
  ZipError error;
  auto failure = [&] {
    return fail("open " + path.string() + ": " + zip_error_strerror(&error.value));
  };
  if (!rewritten) {
    if (layout->start == 0) return fail("nothing in " + path.string() + " reads differently");
    ZipSource source(zip_source_file_create(path.string().c_str(), layout->start, 0, &error.value));
    if (!source) return failure();
    return source;
  }
  auto records = endRecordsFor(*layout, rewritten->size());
  if (!records) return fail("the central directory of " + path.string() + " grows too large");

  auto view = std::make_unique<ArchiveView>(std::move(file), layout->start, layout->directoryOffset,
                                            *rewritten + *records);
  ZipSource source(zip_source_function_create(&ArchiveView::callback, view.get(), &error.value));
  if (!source) return failure();
  view.release();  // freed by the source (ZIP_SOURCE_FREE)
  return source;
}

}  // namespace zuvo
