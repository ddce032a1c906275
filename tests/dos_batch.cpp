// A DOS program for the tests on real DOS kernels, built like DARTOLK.COM: it runs many cases
// in one boot of the machine, each as DOSBox's runs are made, in a drive C: of its own.
//   DOSBATCH
// For each case N = 1, 2, ... whose folder D:\CASES\N exists, it empties C:\ and E:\, copies
// D:\CASES\N\C and D:\CASES\N\E onto them, makes C:\ the current folder, and runs the
// program that D:\CASES\N\RUN names with the command tail D:\CASES\N\TAIL holds, byte for
// byte, so that no shell splits or changes it. Its standard output and standard error go to
// D:\RES\N\OUT and ERR, and "CODE TYPE" of its end to STATUS, as DOSRUN.COM writes them;
// then C:\ and E:\ are copied to D:\RES\N\C and E. Further lines of RUN ask for more:
//   HOLD NAME MODE  NAME in C:\ is held open in the sharing mode MODE (decimal) for the run,
//                   by this program, which the run does not inherit it from
//   FREE PARAS      no more than PARAS paragraphs of memory are left free for the run
//   CONSOLE         both streams stay on the screen; after the run, "S" on port E9h, and a
//                   key is awaited, so that the host reads the screen first
//   MARK            "B" on port E9h just before the run, for a Ctrl-Break to be timed from
//   BEFORE TEXT     TEXT written to the console just before the run, "\e" an escape
//   AFTER TEXT      and this just after it
//   COUNT           "TOTAL DOS" in D:\RES\N\COUNT: the processor's time stamp counter from
//                   just before the run to just after it, and the part of it spent in the
//                   run's INT 21h calls, each in decimal. On a machine whose counter counts
//                   instructions (qemu's -icount shift=0), these are instruction counts.
// The signals on port E9h are lines: "S N" and "B N" for case N, and "E" at the end, after
// which the machine is ended through port F4h.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dos_child.h"
#include "system/dos_calls.h"

namespace {

using path = std::array<char, 128>;

// What DOS and the BIOS call when they interrupt this program: a critical error is failed,
// so that nothing waits at "Abort, Retry, Fail?", and a Ctrl-Break meant for a run that
// had already ended is passed over.
asm(R"(
  .text
batch_critical_error:
  movb $3, %al
  iretw
batch_break:
  iretw
)");
extern "C" char batch_critical_error[];
extern "C" char batch_break[];

// The INT 21h handler of a counted run: each call but those that load or end a program is
// passed on to DOS's own handler with the time stamp counter read before and after it, and
// the difference added up. Interrupts are enabled for DOS, as a program that calls it has
// them, and the flags that DOS gives back are the caller's. Its variables lie in this program's
// segment, which CS names while a run's call is handled.
asm(R"(
  .text
count_dos_call:
  cmpb $0x4b, %ah
  je 1f
  cmpb $0x4c, %ah
  je 1f
  cmpb $0x31, %ah
  je 1f
  cmpb $0x00, %ah
  je 1f
  sti
  pushl %eax
  pushl %edx
  rdtsc
  movl %eax, %cs:count_entered
  popl %edx
  popl %eax
  pushfw
  lcallw *%cs:count_dos_vector
  pushfw
  pushl %eax
  pushl %edx
  rdtsc
  subl %cs:count_entered, %eax
  addl %eax, %cs:count_in_dos
  popl %edx
  popl %eax
  popfw
  lretw $2
1:
  ljmpw *%cs:count_dos_vector
  .balign 4
count_entered:
  .long 0
count_in_dos:
  .long 0
count_dos_vector:
  .long 0
)");
extern "C" char count_dos_call[];
extern "C" std::uint32_t count_in_dos;
extern "C" std::uint16_t count_dos_vector[2];  // offset, segment

// The low half of the time stamp counter, enough for a run of four thousand million.
std::uint32_t time_stamp() {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  asm volatile("rdtsc" : "=a"(low), "=d"(high));
  return low;
}

// Tells the host a line: a marker and the case's number.
void signal_host(char marker, int number_of_case = 0) {
  std::array<char, 16> line{};
  line[0] = marker;
  char* end = line.data() + 1;
  if (number_of_case > 0) {
    *end++ = ' ';
    end = std::to_chars(end, line.data() + line.size() - 1, number_of_case).ptr;
  }
  *end++ = '\n';
  for (const char* at = line.data(); at != end; ++at) {
    asm volatile("outb %%al, $0xe9" : : "a"(static_cast<std::uint8_t>(*at)));
  }
}

// `base`, a backslash, and `name`, in `out`.
void join(path& out, const char* base, std::string_view name) {
  std::size_t at = 0;
  for (; base[at] != '\0'; ++at) {
    out[at] = base[at];
  }
  if (at > 0 && out[at - 1] != '\\') {
    out[at++] = '\\';
  }
  for (const char c : name) {
    out[at++] = c;
  }
  out[at] = '\0';
}

bool call_on_name(std::uint16_t function, const char* name, std::uint16_t cx = 0) {
  std::uint16_t unused = 0;
  return dos_name_call(function, name, unused, cx);
}

int open_file(const char* name, std::uint16_t mode) {
  std::uint16_t handle = 0;
  return dos_name_call(static_cast<std::uint16_t>(0x3d00 | mode), name, handle) ? handle : -1;
}

// The bytes moved, 0 when the call fails.
std::uint16_t transfer(std::uint16_t function, int handle, char* bytes, std::size_t size) {
  std::uint16_t moved = 0;
  return dos_transfer(function, handle, bytes, size, moved) ? moved : 0;
}

// The whole of a small file, NUL-ended; its length, or -1 when it cannot be read.
int read_small_file(const char* name, char* buffer, std::size_t size) {
  const int file = open_file(name, 0);
  if (file < 0) {
    return -1;
  }
  const std::uint16_t got = transfer(0x3f00, file, buffer, size - 1);
  close_handle(file);
  buffer[got] = '\0';
  return got;
}

std::array<char, 16384> copy_buffer;

void copy_file(const char* from, const char* to) {
  const int source = open_file(from, 0);
  const int target = create_file(to);
  for (std::uint16_t got = 1; source >= 0 && target >= 0 && got > 0;) {
    got = transfer(0x3f00, source, copy_buffer.data(), copy_buffer.size());
    transfer(0x4000, target, copy_buffer.data(), got);
  }
  close_handle(source);
  close_handle(target);
}

// The entries of a folder, one at a time, through a disk transfer area of each listing's
// own, so that a listing may run inside another.
struct listing {
  std::array<char, 43> area{};
  bool started = false;
  const char* name() const { return area.data() + 30; }
  bool is_folder() const { return (area[21] & 0x10) != 0; }
};

bool next_entry(listing& entries, const char* folder) {
  for (;;) {
    dos_registers area;
    area.ax = 0x1a00;
    area.dx = offset_of(entries.area.data());
    dos(area);
    dos_registers find;
    path pattern;
    if (entries.started) {
      find.ax = 0x4f00;
    } else {
      join(pattern, folder, "*.*");
      find.ax = 0x4e00;
      find.cx = 0x16;  // hidden, system and folders too
      find.dx = offset_of(pattern.data());
      entries.started = true;
    }
    if (!dos(find)) {
      return false;
    }
    const std::string_view name = entries.name();
    if (name != "." && name != "..") {
      return true;
    }
  }
}

// Removes everything in `folder`. The listing starts again after every removal; an entry
// that cannot be removed ends it, so that nothing loops on it.
void empty_folder(const char* folder) {
  listing entries;
  while (next_entry(entries, folder)) {
    path entry;
    join(entry, folder, entries.name());
    bool removed = false;
    if (entries.is_folder()) {
      empty_folder(entry.data());
      removed = call_on_name(0x3a00, entry.data());
    } else {
      call_on_name(0x4301, entry.data(), 0);  // a read-only file can be removed then
      removed = call_on_name(0x4100, entry.data());
    }
    if (!removed) {
      return;
    }
    entries.started = false;
  }
}

void copy_folder(const char* from, const char* to) {
  listing entries;
  while (next_entry(entries, from)) {
    path source;
    path target;
    join(source, from, entries.name());
    join(target, to, entries.name());
    if (entries.is_folder()) {
      call_on_name(0x3900, target.data());
      copy_folder(source.data(), target.data());
    } else {
      copy_file(source.data(), target.data());
    }
  }
}

// Takes memory until no more than `paragraphs` are left free in one block; the blocks taken
// are given back by free_taken.
std::array<std::uint16_t, 16> taken_blocks;
std::size_t taken_count = 0;

void leave_free(std::uint16_t paragraphs) {
  while (taken_count < taken_blocks.size()) {
    dos_registers largest;
    largest.ax = 0x4800;
    largest.bx = 0xffff;
    dos(largest);  // fails, and gives the largest block in BX
    if (largest.bx <= paragraphs) {
      return;
    }
    dos_registers take;
    take.ax = 0x4800;
    take.bx = static_cast<std::uint16_t>(largest.bx - paragraphs);
    if (!dos(take)) {
      return;
    }
    taken_blocks[taken_count++] = take.ax;
  }
}

void free_taken() {
  while (taken_count > 0) {
    std::uint16_t segment = taken_blocks[--taken_count];
    asm volatile("movw %0, %%es\n\tmovb $0x49, %%ah\n\tint $0x21\n\tpushw %%ds\n\tpopw %%es"
                 : "+r"(segment)
                 :
                 : "ax", "cc", "memory");
  }
}

void wait_for_key() {
  std::uint16_t ax = 0;
  asm volatile("int $0x16" : "+a"(ax) : : "cc", "memory");
}

// What a case's RUN file asks for.
struct case_settings {
  path program{};
  path held{};
  int hold_mode = -1;
  int free_paragraphs = -1;
  bool console = false;
  bool mark = false;
  bool count = false;
  std::array<char, 64> before{};
  std::array<char, 64> after{};
};

// The text of `rest` up to the first `separator`, taken off `rest` with the separator.
// (substr would need the C++ library's exceptions.)
std::string_view take_until(std::string_view& rest, char separator) {
  const std::size_t at = rest.find(separator);
  const std::string_view taken(rest.data(), at == std::string_view::npos ? rest.size() : at);
  rest.remove_prefix(at == std::string_view::npos ? rest.size() : at + 1);
  return taken;
}

int number(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

void copy_text(std::string_view text, char* out) {
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
}

case_settings read_settings(const char* name) {
  std::array<char, 512> text;
  case_settings settings;
  if (read_small_file(name, text.data(), text.size()) < 0) {
    return settings;
  }
  std::string_view rest = text.data();
  while (!rest.empty()) {
    std::string_view line = take_until(rest, '\n');
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    const std::string_view word = take_until(line, ' ');
    if (word == "PROGRAM") {
      copy_text(line, settings.program.data());
    } else if (word == "HOLD") {
      copy_text(take_until(line, ' '), settings.held.data());
      settings.hold_mode = number(line);
    } else if (word == "FREE") {
      settings.free_paragraphs = number(line);
    } else if (word == "CONSOLE") {
      settings.console = true;
    } else if (word == "MARK") {
      settings.mark = true;
    } else if (word == "COUNT") {
      settings.count = true;
    } else if (word == "BEFORE") {
      copy_text(line, settings.before.data());
    } else if (word == "AFTER") {
      copy_text(line, settings.after.data());
    }
  }
  return settings;
}

// Writes `text` to the console, each "\e" in it as the escape character.
void write_to_console(std::array<char, 64>& text) {
  std::size_t used = 0;
  for (std::size_t at = 0; text[at] != '\0'; ++at) {
    if (text[at] == '\\' && text[at + 1] == 'e') {
      text[used++] = '\x1b';
      ++at;
    } else {
      text[used++] = text[at];
    }
  }
  transfer(0x4000, 1, text.data(), used);
}

// Puts DOS's own INT 21h handler back after a counted run.
void restore_dos_vector() {
  std::uint16_t segment = count_dos_vector[1];
  asm volatile("pushw %%ds\n\tmovw %0, %%ds\n\tmovw $0x2521, %%ax\n\tint $0x21\n\tpopw %%ds"
               : "+r"(segment)
               : "d"(count_dos_vector[0])
               : "ax", "cc", "memory");
}

// Makes the top folders of E: and C: their drives' current ones, and C: the current drive.
void change_to_c_root() {
  call_on_name(0x3b00, "E:\\");
  dos_registers drive;
  drive.ax = 0x0e02;  // C:
  drive.dx = 2;
  dos(drive);
  call_on_name(0x3b00, "C:\\");
}

bool run_case(int number_of_case) {
  std::array<char, 8> digits{};
  std::to_chars(digits.data(), digits.data() + 7, number_of_case);
  path folder;
  path results;
  join(folder, "D:\\CASES", digits.data());
  join(results, "D:\\RES", digits.data());
  path file;
  join(file, folder.data(), "RUN");
  case_settings settings = read_settings(file.data());
  if (settings.program[0] == '\0') {
    return false;
  }
  std::array<char, 130> tail{};
  join(file, folder.data(), "TAIL");
  const int read = read_small_file(file.data(), tail.data() + 1, 128);
  const std::size_t length = read < 0 ? 0 : static_cast<std::size_t>(read);
  tail[0] = static_cast<char>(length);
  tail[1 + length] = '\r';
  change_to_c_root();  // a run may have left C:'s current folder in one that is emptied now
  empty_folder("C:\\");
  empty_folder("E:\\");
  join(file, folder.data(), "C");
  copy_folder(file.data(), "C:\\");
  join(file, folder.data(), "E");
  copy_folder(file.data(), "E:\\");
  change_to_c_root();
  int held = -1;
  if (settings.hold_mode >= 0) {
    path name;
    join(name, "C:\\", settings.held.data());
    held = open_file(name.data(), static_cast<std::uint16_t>(0x80 | settings.hold_mode));
  }
  path out;
  path err;
  join(out, results.data(), "OUT");
  join(err, results.data(), "ERR");
  const int saved_output = settings.console ? -1 : redirect(1, out.data());
  const int saved_error = settings.console ? -1 : redirect(2, err.data());
  if (settings.free_paragraphs >= 0) {
    leave_free(static_cast<std::uint16_t>(settings.free_paragraphs));
  }
  write_to_console(settings.before);
  if (settings.mark) {
    signal_host('B', number_of_case);
  }
  std::uint32_t started = 0;
  if (settings.count) {
    std::uint16_t old_offset = 0;
    std::uint16_t old_segment = 0;  // DOS gives the vector in ES:BX
    asm volatile("movw $0x3521, %%ax\n\tint $0x21\n\tmovw %%es, %0\n\tpushw %%ds\n\tpopw %%es"
                 : "=r"(old_segment), "=b"(old_offset)
                 :
                 : "ax", "cc", "memory");
    count_dos_vector[0] = old_offset;
    count_dos_vector[1] = old_segment;
    count_in_dos = 0;
    set_interrupt(0x21, count_dos_call);
    started = time_stamp();
  }
  const auto status = run_child(settings.program.data(), tail.data());
  if (settings.count) {
    const std::uint32_t total = time_stamp() - started;
    restore_dos_vector();
    join(file, results.data(), "COUNT");
    write_numbers(file.data(), total, count_in_dos);
  }
  write_to_console(settings.after);
  free_taken();
  if (saved_output >= 0) {
    restore_handle(1, saved_output);
    restore_handle(2, saved_error);
  }
  if (settings.console) {
    signal_host('S', number_of_case);
    wait_for_key();
  }
  if (held >= 0) {
    close_handle(held);
  }
  join(file, results.data(), "STATUS");
  write_status(file.data(), status);
  join(file, results.data(), "C");
  copy_folder("C:\\", file.data());
  join(file, results.data(), "E");
  copy_folder("E:\\", file.data());
  return true;
}

}  // namespace

int main(int, char**) {
  set_interrupt(0x24, batch_critical_error);
  set_interrupt(0x23, batch_break);
  for (int number_of_case = 1; run_case(number_of_case); ++number_of_case) {
  }
  signal_host('E');
  asm volatile("outb %%al, $0xf4" : : "a"(std::uint8_t{0}));
  return 0;
}
