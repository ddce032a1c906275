// The machine's own calls for the programs built for DOS: INT 21h with its registers, and
// bytes outside the program's one segment. Only the DOS system layer, the DOS runtime and
// the DOS test programs use it.
#pragma once

#include <cstddef>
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

// INT 21h function `function` (AH and AL) on the name at `name`, with CX `cx`: DOS's answer
// in `ax`, a handle or the error code when it fails (open 3Dh, create 3Ch and 5Bh, remove
// 41h, the folder calls 39h, 3Ah and 3Bh, the attributes 43h).
inline bool dos_name_call(std::uint16_t function, const char* name, std::uint16_t& ax,
                          std::uint16_t cx = 0) {
  dos_registers r;
  r.ax = function;
  r.cx = cx;
  r.dx = offset_of(name);
  const bool done = dos(r);
  ax = r.ax;
  return done;
}

// Reads (3F00h) or writes (4000h) `size` bytes, at most 64 KiB less one, with `handle`: the
// number moved in `ax`, or the error code when it fails.
inline bool dos_transfer(std::uint16_t function, int handle, const char* bytes, std::size_t size,
                         std::uint16_t& ax) {
  dos_registers r;
  r.ax = function;
  r.bx = static_cast<std::uint16_t>(handle);
  r.cx = static_cast<std::uint16_t>(size);
  r.dx = offset_of(bytes);
  const bool done = dos(r);
  ax = r.ax;
  return done;
}

// Closes `handle`; the error code in `ax` when it fails.
inline bool dos_close(int handle, std::uint16_t& ax) {
  dos_registers r;
  r.ax = 0x3e00;
  r.bx = static_cast<std::uint16_t>(handle);
  const bool done = dos(r);
  ax = r.ax;
  return done;
}

// Points the interrupt `number` at `handler`, in the program's segment.
inline void set_interrupt(std::uint8_t number, const char* handler) {
  dos_registers r;
  r.ax = static_cast<std::uint16_t>(0x2500 | number);
  r.dx = offset_of(handler);
  dos(r);
}

// The byte at `offset` of the segment `segment`, read through FS, which nothing else uses.
inline std::uint8_t far_byte(std::uint16_t segment, std::uint16_t offset) {
  std::uint8_t byte = 0;
  asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(byte)
               : "r"(segment), "r"(static_cast<std::uint32_t>(offset)));
  return byte;
}
