// The machine's own calls for the programs built for DOS: INT 21h with its registers, and
// bytes outside the program's one segment. Only the DOS system layer, the DOS runtime and
// the DOS test programs use it.
#pragma once

#include <cstdint>

struct dos_registers {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
};

// Calls DOS with `r`; false, with DOS's error code in r.ax, when it reports a failure. BP is
// kept here, since EXEC on older DOS loses every register but CS and IP.
inline bool dos(dos_registers& r) {
  bool failed = false;
  asm volatile("pushl %%ebp\n\tint $0x21\n\tpopl %%ebp"
               : "=@ccc"(failed), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                 "+D"(r.di)
               :
               : "memory");
  return !failed;
}

// The offset of an address in the program's one segment, as DOS takes it in DS or ES.
inline std::uint16_t offset_of(const void* address) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(address));
}

// The byte at `offset` of the segment `segment`, read through FS, which nothing else uses.
inline std::uint8_t far_byte(std::uint16_t segment, std::uint16_t offset) {
  std::uint8_t byte = 0;
  asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(byte)
               : "r"(segment), "r"(static_cast<std::uint32_t>(offset)));
  return byte;
}
