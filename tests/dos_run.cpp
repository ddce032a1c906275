// A DOS program for the tests, built like DARTOLK.COM: runs a program with its standard
// output and standard error in files of their own, and writes its exit code and how it
// ended (0 normally, 1 by Ctrl-Break, 2 by a critical error) to a third, as "CODE TYPE".
//   DOSRUN OUT ERR STATUS PROGRAM [ARGUMENTS]
// The arguments reach PROGRAM as its command tail, exactly as they stand. An OUT or ERR of
// "-" leaves that stream on the console.
#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "system/dos_calls.h"

extern "C" const std::uint8_t dos_psp[256];

namespace {

std::uint16_t own_segment() {
  std::uint16_t segment = 0;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

// The words of the command tail, each a NUL-ended copy.
std::array<std::array<char, 80>, 4> words;
std::array<char, 128> child_tail;

void split_tail() {
  const auto* tail = reinterpret_cast<const char*>(dos_psp + 0x81);
  const std::size_t length = dos_psp[0x80];
  std::size_t at = 0;
  for (auto& word : words) {
    while (at < length && tail[at] == ' ') {
      ++at;
    }
    std::size_t used = 0;
    while (at < length && tail[at] != ' ' && tail[at] != '\r' && used + 1 < word.size()) {
      word[used++] = tail[at++];
    }
    word[used] = '\0';
  }
  // The rest is the child's tail: its length, its text from the blank before it, and CR.
  std::size_t used = 0;
  while (at < length && tail[at] != '\r' && used + 2 < child_tail.size() - 1) {
    child_tail[1 + used++] = tail[at++];
  }
  child_tail[0] = static_cast<char>(used);
  child_tail[1 + used] = '\r';
}

int create(const char* name) {
  dos_registers r;
  r.ax = 0x3c00;
  r.dx = offset_of(name);
  return dos(r) ? r.ax : -1;
}

void write_text(int handle, std::string_view text) {
  dos_registers r;
  r.ax = 0x4000;
  r.bx = static_cast<std::uint16_t>(handle);
  r.cx = static_cast<std::uint16_t>(text.size());
  r.dx = offset_of(text.data());
  dos(r);
}

void close_handle(int handle) {
  dos_registers r;
  r.ax = 0x3e00;
  r.bx = static_cast<std::uint16_t>(handle);
  dos(r);
}

// Puts the file `name` in place of the standard handle `handle`; returns a copy of what was
// there, for restore, or -1 when `name` is "-" and nothing is redirected.
int redirect(int handle, const char* name) {
  if (std::string_view(name) == "-") {
    return -1;
  }
  const int file = create(name);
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

void restore(int handle, int saved) {
  if (saved < 0) {
    return;
  }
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

// Runs `program`; the "CODE TYPE" of its end, or 255 255 when it could not be run.
std::array<std::uint8_t, 2> run(const char* program) {
  const std::uint16_t segment = own_segment();
  exec_parameters parameters = {0,      offset_of(child_tail.data()), segment, 0x5c, segment, 0x6c,
                                segment};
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

}  // namespace

int main(int, char**) {
  split_tail();
  const int saved_output = redirect(1, words[0].data());
  const int saved_error = redirect(2, words[1].data());
  const auto [code, type] = run(words[3].data());
  restore(1, saved_output);
  restore(2, saved_error);
  std::array<char, 16> status;
  char* end = std::to_chars(status.data(), status.data() + 4, code).ptr;
  *end++ = ' ';
  end = std::to_chars(end, end + 4, type).ptr;
  const int file = create(words[2].data());
  write_text(file, {status.data(), static_cast<std::size_t>(end - status.data())});
  close_handle(file);
  return 0;
}
