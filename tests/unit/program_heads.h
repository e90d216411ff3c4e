#pragma once
// The first bytes of program files of each kind, for tests of what a launcher release may be.

#include <cstdint>
#include <string>

namespace zuvo::testing {

inline void putLittleEndian(std::string& bytes, size_t at, uint32_t value, size_t width) {
  if (bytes.size() < at + width) bytes.resize(at + width, '\0');
  for (size_t i = 0; i < width; i++) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A PE file's headers: 64-bit x86 executable unless told otherwise.
inline std::string windowsProgramHead(uint32_t machine = 0x8664, uint32_t characteristics = 0x0022,
                                      uint32_t magic = 0x20B) {
  std::string head = "MZ";
  putLittleEndian(head, 0x3C, 0x80, 4);
  head.resize(0x80, '\0');
  head += std::string("PE\0\0", 4);
  putLittleEndian(head, 0x84, machine, 2);
  putLittleEndian(head, 0x80 + 22, characteristics, 2);
  putLittleEndian(head, 0x80 + 24, magic, 2);
  head.resize(0x200, '\0');
  return head;
}

// An ELF file's header: 64-bit little-endian, position-independent x86-64 unless told.
inline std::string linuxProgramHead(uint32_t type = 3, uint32_t machine = 62, char bits = 2) {
  std::string head =
      "\x7F"
      "ELF";
  head += bits;
  head += '\1';
  head += '\1';
  putLittleEndian(head, 16, type, 2);
  putLittleEndian(head, 18, machine, 2);
  head.resize(64, '\0');
  return head;
}

// A Mach-O header: 64-bit, executable, x86-64 unless told.
inline std::string macProgramHead(uint32_t cpu = 0x01000007, uint32_t fileType = 2) {
  std::string head;
  putLittleEndian(head, 0, 0xFEEDFACF, 4);
  putLittleEndian(head, 4, cpu, 4);
  putLittleEndian(head, 12, fileType, 4);
  head.resize(32, '\0');
  return head;
}

}  // namespace zuvo::testing
