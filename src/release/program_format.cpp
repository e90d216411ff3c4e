#include "release/program_format.h"

#include <cstdint>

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

}  // namespace

bool isProgramFor(std::string_view platform, std::string_view head) {
  if (platform == "win") return isWindowsProgram(head) || isLinuxProgram(head);
  if (platform == "mac") return isMacProgram(head);
  return false;
}

}  // namespace zuvo::release
