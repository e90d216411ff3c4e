#include "release/program_format.h"

#include <cstdint>

#include "base/rules.h"

namespace zuvo::release {
namespace {

// Little-endian fields at `at`; nothing (0) where the head ends first.
uint32_t le(std::string_view bytes, size_t at, size_t width) {
  if (at > bytes.size() || bytes.size() - at < width) return 0;
  uint32_t value = 0;
  for (size_t i = 0; i < width; i++)
    value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  return value;
}

uint32_t be32(std::string_view bytes, size_t at) {
  if (at > bytes.size() || bytes.size() - at < 4) return 0;
  uint32_t value = 0;
  for (size_t i = 0; i < 4; i++) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

bool isWindowsProgram(std::string_view head) {
  if (!head.starts_with("MZ")) return false;
  size_t pe = le(head, 0x3C, 4);
  if (pe < 0x40 || pe > head.size() || head.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
    return false;
  }
  constexpr uint32_t kAmd64 = 0x8664, kExecutableImage = 0x0002, kDll = 0x2000, kPe32Plus = 0x20B;
  uint32_t characteristics = le(head, pe + 22, 2);
  return le(head, pe + 4, 2) == kAmd64 && (characteristics & kExecutableImage) &&
         !(characteristics & kDll) && le(head, pe + 24, 2) == kPe32Plus;
}

bool isLinuxProgram(std::string_view head) {
  constexpr uint32_t kExecutable = 2, kPositionIndependent = 3, kX86_64 = 62;
  if (!head.starts_with("\x7F"
                        "ELF") ||
      head.size() < 20)
    return false;
  bool sixtyFourBitLittleEndian = head[4] == 2 && head[5] == 1;
  uint32_t type = le(head, 16, 2);
  return sixtyFourBitLittleEndian && (type == kExecutable || type == kPositionIndependent) &&
         le(head, 18, 2) == kX86_64;
}

bool isMacProgram(std::string_view head) {
  constexpr uint32_t kMachO64 = 0xFEEDFACF, kUniversal = 0xCAFEBABE, kExecute = 2;
  constexpr uint32_t kX86_64 = 0x01000007, kArm64 = 0x0100000C;
  if (le(head, 0, 4) == kMachO64) {
    uint32_t cpu = le(head, 4, 4);
    return (cpu == kX86_64 || cpu == kArm64) && le(head, 12, 4) == kExecute;
  }
  // A universal file lists a few architectures (a Java class file, with the same magic,
  // holds its version there instead: 45 and up).
  uint32_t architectures = be32(head, 4);
  return be32(head, 0) == kUniversal && architectures >= 1 && architectures <= 8;
}

constexpr std::string_view kTagStart = "ZUVOVER:";
constexpr std::string_view kTagEnd = ":END";
constexpr size_t kLongestTag = kTagStart.size() + kLongestVersion + kTagEnd.size();

// The version of the first complete tag that starts in text before `limit`; the text may
// end inside a tag only when it is the end of the file.
std::optional<std::string> firstTag(std::string_view text, size_t limit) {
  for (size_t at = text.find(kTagStart); at != std::string_view::npos && at < limit;
       at = text.find(kTagStart, at + 1)) {
    size_t start = at + kTagStart.size(), end = start;
    while (end < text.size() && end - start <= kLongestVersion && isVersionCharacter(text[end]))
      end++;
    size_t length = end - start;
    if (length >= 1 && length <= kLongestVersion && text.substr(end, kTagEnd.size()) == kTagEnd)
      return std::string(text.substr(start, length));
  }
  return std::nullopt;
}

}  // namespace

std::string_view notAProgramMessage(std::string_view platform) {
  return platform == "mac" ? "ไฟล์นี้ไม่ใช่โปรแกรมที่ Mac เปิดได้ เลือก Zuvo.app ที่ build แล้ว"
                           : "ไฟล์นี้ไม่ใช่โปรแกรมที่ Windows เปิดได้ เลือก Zuvo.exe ที่ build แล้ว";
}

std::optional<std::string> BuildTagReader::add(std::string_view block) {
  if (found_) return found_;
  window_.append(block);
  return look(false);
}

std::optional<std::string> BuildTagReader::finish() {
  if (found_) return found_;
  return look(true);
}

std::optional<std::string> BuildTagReader::look(bool end) {
  // Tags starting in the part that is followed by a whole tag's length are final here; the
  // rest waits for the next block.
  size_t settled =
      end ? window_.size() : (window_.size() > kLongestTag ? window_.size() - kLongestTag : 0);
  found_ = firstTag(window_, settled);
  if (found_) {
    window_.clear();
  } else {
    window_.erase(0, settled);
  }
  return found_;
}

bool isProgramFor(std::string_view platform, std::string_view head) {
  if (platform == "win") return isWindowsProgram(head) || isLinuxProgram(head);
  if (platform == "mac") return isMacProgram(head);
  return false;
}

}  // namespace zuvo::release
