// What the DOS test programs that run another program share (DOSRUN.COM on DOSBox,
// DOSBATCH.COM on the real kernels): its standard handles put on files, its run with a
// command tail of their own, and "CODE TYPE" of its end written to a file.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>

#include "system/dos_calls.h"

extern "C" const std::uint8_t dos_psp[256];

inline int create_file(const char* name) {
  std::uint16_t handle = 0;
  return dos_name_call(0x3c00, name, handle) ? handle : -1;
}

inline void close_handle(int handle) {
  std::uint16_t unused = 0;
  dos_close(handle, unused);
}

inline void write_bytes(int handle, const char* bytes, std::size_t size) {
  std::uint16_t unused = 0;
  dos_transfer(0x4000, handle, bytes, size, unused);
}

// Puts the file `name`, created, in place of the standard handle `handle`; returns a copy of
// what was there, for restore_handle.
inline int redirect(int handle, const char* name) {
  const int file = create_file(name);
  dos_registers copy;
  copy.ax = 0x4500;
  copy.bx = static_cast<std::uint16_t>(handle);
  dos(copy);
  dos_registers force;
  force.ax = 0x4600;
  force.bx = static_cast<std::uint16_t>(file);
  force.cx = static_cast<std::uint16_t>(handle);
  dos(force);
  close_handle(file);
  return copy.ax;
}

inline void restore_handle(int handle, int saved) {
  dos_registers force;
  force.ax = 0x4600;
  force.bx = static_cast<std::uint16_t>(saved);
  force.cx = static_cast<std::uint16_t>(handle);
  dos(force);
  close_handle(saved);
}

struct [[gnu::packed]] exec_parameters {
  std::uint16_t environment;  // 0: the parent's
  std::uint16_t tail_offset;
  std::uint16_t tail_segment;
  std::uint16_t first_fcb_offset;
  std::uint16_t first_fcb_segment;
  std::uint16_t second_fcb_offset;
  std::uint16_t second_fcb_segment;
};

// Runs `program` with the command tail `tail` (its length, its bytes, CR); "CODE TYPE" of
// its end (type 0 normally, 1 by Ctrl-Break, 2 by a critical error), or 255 255 when it
// could not be run.
inline std::array<std::uint8_t, 2> run_child(const char* program, const char* tail) {
  std::uint16_t segment = 0;
  asm("movw %%cs, %0" : "=r"(segment));
  exec_parameters parameters = {0, offset_of(tail), segment, 0x5c, segment, 0x6c, segment};
  dos_registers exec;
  exec.ax = 0x4b00;
  exec.bx = offset_of(&parameters);
  exec.dx = offset_of(program);
  if (!dos(exec)) {
    return {255, 255};
  }
  dos_registers end;
  end.ax = 0x4d00;
  dos(end);
  return {static_cast<std::uint8_t>(end.ax & 0xff), static_cast<std::uint8_t>(end.ax >> 8)};
}

// "FIRST SECOND" in decimal, the whole of a new file `name`.
inline void write_numbers(const char* name, std::uint32_t first, std::uint32_t second) {
  std::array<char, 24> text;
  char* end = std::to_chars(text.data(), text.data() + 11, first).ptr;
  *end++ = ' ';
  end = std::to_chars(end, end + 11, second).ptr;
  const int file = create_file(name);
  write_bytes(file, text.data(), static_cast<std::size_t>(end - text.data()));
  close_handle(file);
}

inline void write_status(const char* name, std::array<std::uint8_t, 2> status) {
  write_numbers(name, status[0], status[1]);
}
