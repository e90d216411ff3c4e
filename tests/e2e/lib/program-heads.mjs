// The first bytes of program files of each kind, for tests of what a launcher release may be
// (the same heads as tests/unit/program_heads.h).

// A PE file's headers: 64-bit x86 executable unless told otherwise.
export function windowsProgramHead({ machine = 0x8664, characteristics = 0x0022, magic = 0x20b } = {}) {
  const head = Buffer.alloc(0x200);
  head.write('MZ', 0, 'latin1');
  head.writeUInt32LE(0x80, 0x3c);
  head.write('PE\0\0', 0x80, 'latin1');
  head.writeUInt16LE(machine, 0x84);
  head.writeUInt16LE(characteristics, 0x80 + 22);
  head.writeUInt16LE(magic, 0x80 + 24);
  return head;
}

// An ELF file's header: 64-bit little-endian, position-independent x86-64 unless told.
export function linuxProgramHead({ type = 3, machine = 62, bits = 2 } = {}) {
  const head = Buffer.alloc(64);
  head.write('\x7fELF', 0, 'latin1');
  head[4] = bits;
  head[5] = 1;
  head[6] = 1;
  head.writeUInt16LE(type, 16);
  head.writeUInt16LE(machine, 18);
  return head;
}

// A Mach-O header: 64-bit, executable, x86-64 unless told.
export function macProgramHead({ cpu = 0x01000007, fileType = 2 } = {}) {
  const head = Buffer.alloc(32);
  head.writeUInt32LE(0xfeedfacf, 0);
  head.writeUInt32LE(cpu, 4);
  head.writeUInt32LE(fileType, 12);
  return head;
}

// A launcher build as the build scripts make one: a program's head, then its version tag.
export function launcherProgram(version, head = windowsProgramHead()) {
  return Buffer.concat([head, Buffer.from(`ZUVOVER:${version}:END\0`)]);
}
