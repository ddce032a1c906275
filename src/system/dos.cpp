// The system layer on DOS 3.3 and later, over the calls of INT 21h. Files are handles of
// bytes, so DarTolk's own DOS text rules alone decide their contents, as on every other
// system. The standard streams are written in text mode (dos_text_mode.h).
// A console without ANSI.SYS has its screen driven through the video BIOS.
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dos_calls.h"
#include "dos_text_mode.h"
#include "files.h"
#include "output_list.h"
#include "streams.h"

// What DOS and the BIOS call when they interrupt the program: a critical error (a drive not
// ready, a write-protected disk) is answered "fail", so that an unattended nightly batch
// never waits at "Abort, Retry, Fail?", and the call that met it fails and ends the run
// with its message; Ctrl-Break ends the run with the failing status 3, as an interrupted run
// ends elsewhere.
asm(R"(
  .text
dos_critical_error:
  movb $3, %al
  iretw
dos_break:
  movw $0x4c03, %ax
  int $0x21
)");
extern "C" char dos_critical_error[];
extern "C" char dos_break[];

namespace {

// The error code of the last call that failed, for the error-report form.
std::uint16_t last_error = 0;

// The device information word of a handle: bit 7 for a character device, bit 1 for the
// console's output, bit 2 for the null device.
constexpr std::uint16_t CHARACTER_DEVICE = 0x80;
constexpr std::uint16_t CONSOLE_OUTPUT = 0x02;
constexpr std::uint16_t NULL_DEVICE = 0x04;

// A file is its canonical name: DOS has no links, and TRUENAME resolves ".", "..", letter
// case, SUBST and network drives; what it leaves to the open is folded here. A handle
// remembers a 64-bit hash of the name it was opened by, which identifies its file: two
// spellings of one file hash alike, and two files whose names hashed alike would only be
// refused as one, never written over.
constexpr std::size_t NAME_SIZE = 128;
constexpr std::size_t HANDLES = 20;               // the handles of a program's own table
std::array<std::uint64_t, HANDLES> handle_names;  // the hash, or 0 when not known

// Handles of the null device, which holds nothing to read. DOSBox's gives endless NULs.
std::array<bool, HANDLES> null_device_handles;

// One part of a path as DOS finds its file: the name cut at 8 characters and the extension
// at 3, blanks at their ends and a dot without an extension dropped, letters in upper case.
// TRUENAME leaves some of this to the open (DOSBox's keeps the dot of "U.", which opens
// "U"), so two spellings of one file compare equal only once both are folded.
char* fold_path_part(const char* part, const char* end, char* out) {
  const char* dot = part;
  while (dot != end && *dot != '.') {
    ++dot;
  }
  if (dot == part) {  // "." and "..", which TRUENAME has resolved where it could
    while (part != end) {
      *out++ = *part++;
    }
    return out;
  }
  const auto copy_cut = [&out](const char* from, const char* to, std::size_t most) {
    while (to != from && to[-1] == ' ') {
      --to;
    }
    for (std::size_t n = 0; from != to && n < most; ++n, ++from) {
      *out++ = *from >= 'a' && *from <= 'z' ? static_cast<char>(*from - 'a' + 'A') : *from;
    }
  };
  copy_cut(part, dot, 8);
  if (dot != end && dot + 1 != end) {
    char* const before_dot = out;
    *out++ = '.';
    copy_cut(dot + 1, end, 3);
    if (out == before_dot + 1) {
      out = before_dot;
    }
  }
  return out;
}

// A canonical name with every part folded, and no backslash at its end but the root's.
void fold_canonical_name(const char* canonical, std::array<char, NAME_SIZE>& folded) {
  char* out = folded.data();
  const char* at = canonical;
  while (*at != '\0') {
    const char* end = at;
    while (*end != '\0' && *end != '\\') {
      ++end;
    }
    out = fold_path_part(at, end, out);
    if (*end == '\\') {
      *out++ = '\\';
      ++end;
    }
    at = end;
  }
  if (out - folded.data() > 3 && out[-1] == '\\') {  // "C:\" keeps its backslash
    --out;
  }
  *out = '\0';
}

// The hash of `name`'s canonical form, never 0; 0 when DOS cannot give it.
std::uint64_t canonical_hash(const char* name) {
  std::array<char, NAME_SIZE> truename{};
  dos_registers r;
  r.ax = 0x6000;
  r.si = offset_of(name);
  r.di = offset_of(truename.data());
  if (!dos(r)) {
    return 0;
  }
  std::array<char, NAME_SIZE> canonical{};
  fold_canonical_name(truename.data(), canonical);
  std::uint64_t hash = 0xcbf29ce484222325;  // 64-bit FNV-1a
  for (const char* at = canonical.data(); *at != '\0'; ++at) {
    hash = (hash ^ static_cast<unsigned char>(*at)) * 0x100000001b3;
  }
  return hash | 1;
}

std::uint16_t device_information(int handle);

int opened(std::uint16_t handle, const char* name) {
  if (handle < HANDLES) {
    handle_names[handle] = canonical_hash(name);
    const std::uint16_t information = device_information(handle);
    null_device_handles[handle] =
        (information & (CHARACTER_DEVICE | NULL_DEVICE)) == (CHARACTER_DEVICE | NULL_DEVICE);
  }
  return handle;
}

std::uint16_t device_information(int handle) {
  dos_registers r;
  r.ax = 0x4400;
  r.bx = static_cast<std::uint16_t>(handle);
  return dos(r) ? r.dx : 0;
}

bool is_device(int handle) { return (device_information(handle) & CHARACTER_DEVICE) != 0; }

bool is_console(int handle) {
  return (device_information(handle) & (CHARACTER_DEVICE | CONSOLE_OUTPUT)) ==
         (CHARACTER_DEVICE | CONSOLE_OUTPUT);
}

bool seek(int handle, std::uint8_t origin, std::uint32_t offset, std::uint32_t& position) {
  dos_registers r;
  r.ax = static_cast<std::uint16_t>(0x4200 | origin);
  r.bx = static_cast<std::uint16_t>(handle);
  r.cx = static_cast<std::uint16_t>(offset >> 16);
  r.dx = static_cast<std::uint16_t>(offset);
  if (!dos(r)) {
    last_error = r.ax;
    return false;
  }
  position = std::uint32_t{r.dx} << 16 | r.ax;
  return true;
}

// DOS moves at most 64 KiB less a little in one call; a read that gives fewer bytes than
// asked is carried on by the caller.
constexpr std::size_t MOST_IN_ONE_CALL = 0xfe00;

// Writes at most `size` bytes: the number written, at least 1, or -1 on an error. A write of
// some bytes that writes none has met a full disk. A write of no bytes cuts a file at the
// position written, and gives 0.
std::ptrdiff_t write_bytes(int file, const char* bytes, std::size_t size) {
  std::uint16_t written = 0;
  if (!dos_transfer(0x4000, file, bytes, size < MOST_IN_ONE_CALL ? size : MOST_IN_ONE_CALL,
                    written)) {
    last_error = written;
    return -1;
  }
  return written > 0 || size == 0 ? written : -1;
}

// Writes to a standard handle as text mode does. What cannot be written is dropped: the
// console is only a report, and a message has nowhere else to go.
void write_text(int handle, const char* text, std::size_t size) {
  std::array<char, 128> converted;
  while (size > 0) {
    std::size_t used = 0;
    const std::size_t taken = to_text_mode(text, size, converted.data(), converted.size(), used);
    text += taken;
    size -= taken;
    for (std::size_t done = 0; done < used;) {
      const std::ptrdiff_t put = write_bytes(handle, converted.data() + done, used - done);
      if (put < 0) {
        return;
      }
      done += static_cast<std::size_t>(put);
    }
  }
}

// The screen through the video BIOS, for a console without ANSI.SYS.
struct video_registers {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
};

// Some BIOSes lose BP and DS in their scroll function; both are kept here.
void video(video_registers& r) {
  asm volatile("pushl %%ebp\n\tpushw %%ds\n\tint $0x10\n\tpopw %%ds\n\tpopl %%ebp"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx)
               :
               : "cc", "memory", "si", "di");
}

bool screen_through_bios = false;
std::uint16_t saved_cursor = 0;

// INT 2Fh function 1Ah reports an ANSI.SYS that is loaded.
bool ansi_driver_loaded() {
  std::uint16_t ax = 0x1a00;
  asm volatile("int $0x2f" : "+a"(ax) : : "bx", "cx", "dx", "cc", "memory");
  return (ax & 0xff) == 0xff;
}

// The active display page, in the high byte as the BIOS calls take it.
std::uint16_t video_page(std::uint16_t& columns) {
  video_registers mode;
  mode.ax = 0x0f00;
  video(mode);
  columns = mode.ax >> 8;
  return mode.bx & 0xff00;
}

void clear_screen() {
  std::uint16_t columns = 80;
  const std::uint16_t page = video_page(columns);
  const std::uint8_t last_row = far_byte(0x40, 0x84);  // EGA and later; 0 before them
  const std::uint16_t rows = last_row != 0 ? last_row + 1 : 25;
  video_registers cell;  // blanks in the attribute where the cursor stands
  cell.ax = 0x0800;
  cell.bx = page;
  video(cell);
  video_registers scroll;
  scroll.ax = 0x0600;
  scroll.bx = static_cast<std::uint16_t>(cell.ax & 0xff00);
  scroll.dx = static_cast<std::uint16_t>((rows - 1) << 8 | (columns - 1));
  video(scroll);
  video_registers home;
  home.ax = 0x0200;
  home.bx = page;
  video(home);
}

void save_cursor() {
  std::uint16_t columns = 0;
  video_registers cursor;
  cursor.ax = 0x0300;
  cursor.bx = video_page(columns);
  video(cursor);
  saved_cursor = cursor.dx;
}

void restore_cursor() {
  std::uint16_t columns = 0;
  video_registers cursor;
  cursor.ax = 0x0200;
  cursor.bx = video_page(columns);
  cursor.dx = saved_cursor;
  video(cursor);
}

// The count of days from 1 January 1970 to a date of the Gregorian calendar.
long days_from_civil(long year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<long>(day_of_era) - 719468;
}

// What DOS's error codes mean, as its own messages name them.
const char* error_text(std::uint16_t code) {
  switch (code) {
    case 1:
      return "Invalid function";
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "Access denied";
    case 6:
      return "Invalid handle";
    case 0x53:
      return "Fail on INT 24";
    default:
      return "Unknown error";
  }
}

}  // namespace

void prepare_standard_streams() {
  set_interrupt(0x24, dos_critical_error);
  set_interrupt(0x23, dos_break);
  screen_through_bios = is_console(2) && !ansi_driver_loaded();
}

void write_error(const char* text, std::size_t size) { write_text(2, text, size); }

void report_system_error(const char* what) {
  const char* const description = error_text(last_error);
  write_error(what, std::strlen(what));
  write_error(": ", 2);
  write_error(description, std::strlen(description));
  write_error("\n", 1);
}

// The DOS clock gives the date and the time of day in two calls; the date is read again
// after the time, so that a run over midnight is counted right.
std::int64_t clock_seconds() {
  dos_registers date;
  date.ax = 0x2a00;
  dos(date);
  dos_registers time;
  time.ax = 0x2c00;
  dos(time);
  dos_registers date_after;
  date_after.ax = 0x2a00;
  dos(date_after);
  if (date_after.cx != date.cx || date_after.dx != date.dx) {
    date = date_after;
    time.ax = 0x2c00;
    dos(time);
  }
  const long days = days_from_civil(date.cx, date.dx >> 8, date.dx & 0xff);
  const long seconds_of_day = (time.cx >> 8) * 3600L + (time.cx & 0xff) * 60L + (time.dx >> 8);
  return std::int64_t{days} * 86400 + seconds_of_day;
}

void end_process(int status) {
  asm volatile("int $0x21" : : "a"(static_cast<std::uint16_t>(0x4c00 | (status & 0xff))));
  __builtin_unreachable();
}

char** program_arguments(int, char** argv) { return argv; }

bool standard_output_is_terminal() { return is_console(1); }

void write_report(const char* text, std::size_t size) { write_text(1, text, size); }

void write_report_file_text(const char* text, std::size_t size) { write_text(1, text, size); }

void control_screen(screen_control action) {
  if (!screen_through_bios) {
    const char* const sequence = ansi_sequence(action);
    write_error(sequence, std::strlen(sequence));
    return;
  }
  switch (action) {
    case screen_control::clear:
      clear_screen();
      return;
    case screen_control::save_cursor:
      save_cursor();
      return;
    case screen_control::restore_cursor:
      restore_cursor();
      return;
  }
}

// How a file is shared with other programs while the run holds it, under SHARE (DOS without
// it takes no notice): an input may be read by others but not written, so that no list is
// read while another program writes it; the output list is the run's alone. A file that
// another program holds in a way that conflicts is not opened.
constexpr std::uint16_t READ_DENY_WRITE = 0x3d20;
constexpr std::uint16_t WRITE_DENY_ALL = 0x3d11;
// A look at a name, which leaves every other open of it as it is.
constexpr std::uint16_t READ_DENY_NONE = 0x3d40;

// Whether `name` is a device, told by an open as DOS opens it, which a file that is open
// in any other mode refuses. SHARE holds a device to the sharing modes of its opens too: a
// device is opened that way, so that the null device may be an input and the output list
// at once.
bool names_device(const char* name) {
  std::uint16_t handle = 0;
  if (!dos_name_call(0x3d00, name, handle)) {
    return false;
  }
  const bool device = is_device(handle);
  close_file(handle);
  return device;
}

int open_input_file(const char* name) {
  std::uint16_t handle = 0;
  if (!dos_name_call(names_device(name) ? 0x3d00 : READ_DENY_WRITE, name, handle)) {
    last_error = handle;
    return -1;
  }
  return opened(handle, name);
}

// Whether the file's own name, past its drive and folders, starts with a blank: FreeDOS
// stores the blank in the directory entry, which DIR then shows without a name and no
// program can name again; MS-DOS 4.00 fails it and DOSBox drops the blank.
bool starts_with_blank(const char* name) {
  const char* own = name;
  for (const char* at = name; *at != '\0'; ++at) {
    if (*at == '\\' || *at == '/' || *at == ':') {
      own = at + 1;
    }
  }
  return *own == ' ';
}

namespace {

// The output list once opened.
struct output_file {
  int file = -1;
  const char* name = nullptr;
  bool created = false;  // the open made the file: it did not exist before
};
output_file output;

// Files are told apart by their names' hashes, devices not at all.
constexpr file_identity DEVICE{0, 0, true};
file_identity named_file(std::uint64_t hash) { return {1, hash, false}; }

enum class name_lookup { found, missing, unknown };

// Identifies the file `name` leads to: missing when there is none, unknown when it exists
// but cannot be identified.
name_lookup identify_name(const char* name, file_identity& identity) {
  if (names_device(name)) {
    identity = DEVICE;
    return name_lookup::found;
  }
  std::uint16_t handle = 0;
  if (!dos_name_call(READ_DENY_NONE, name, handle)) {
    return handle == 2 || handle == 3 ? name_lookup::missing : name_lookup::unknown;
  }
  close_file(handle);
  const std::uint64_t hash = canonical_hash(name);
  if (hash == 0) {
    return name_lookup::unknown;
  }
  identity = named_file(hash);
  return name_lookup::found;
}

// Opens an existing file as it is, or creates a missing one by the call that fails when the
// file exists, so that nothing that appeared meanwhile is emptied before it is checked. Both
// calls are there from DOS 3.0 on.
int open_or_create(const char* name, bool& created) {
  const std::uint16_t mode = names_device(name) ? 0x3d01 : WRITE_DENY_ALL;
  for (int tries = 0; tries < 2; ++tries) {
    std::uint16_t handle = 0;
    if (dos_name_call(mode, name, handle)) {
      return opened(handle, name);
    }
    if (handle != 2) {  // only a missing file is created
      last_error = handle;
      return -1;
    }
    if (dos_name_call(0x5b00, name, handle)) {
      created = true;
      return opened(handle, name);
    }
    if (handle != 0x50) {  // 50h: the file exists after all, and is opened
      last_error = handle;
      return -1;
    }
  }
  return -1;
}

}  // namespace

output_check check_output_name(const char* name, const run_inputs& inputs) {
  file_identity identity;
  switch (identify_name(name, identity)) {
    case name_lookup::missing:
      return output_check::usable;
    case name_lookup::unknown:
      return output_check::unusable;
    case name_lookup::found:
      break;
  }
  return against_inputs(identity, inputs);
}

// A name that starts with a blank is not opened, as no DOS keeps it as given.
bool open_output_list(const char* name) {
  output = {-1, name, false};
  if (starts_with_blank(name)) {
    last_error = 3;  // path not found
    return false;
  }
  output.file = open_or_create(name, output.created);
  return output.file >= 0;
}

output_check check_opened_output(const run_inputs& inputs) {
  file_identity identity;
  return identify_file(output.file, identity) ? against_inputs(identity, inputs)
                                              : output_check::unusable;
}

// A write of no bytes cuts a file at the position written; a device holds nothing to cut.
bool empty_output_list(int) {
  if (is_device(output.file)) {
    return true;
  }
  std::uint32_t position = 0;
  return seek(output.file, 0, 0, position) && write_bytes(output.file, "", 0) == 0;
}

std::ptrdiff_t write_output_list(const char* bytes, std::size_t size) {
  return write_bytes(output.file, bytes, size);
}

bool close_output_list() {
  const bool closed = close_file(output.file);
  output.file = -1;
  return closed;
}

void abandon_output_list() {
  file_identity opened;
  file_identity named;
  const bool known = identify_file(output.file, opened);
  close_output_list();
  if (output.created && identify_name(output.name, named) == name_lookup::found &&
      (!known || (named.volume == opened.volume && named.index == opened.index))) {
    std::uint16_t unused = 0;
    dos_name_call(0x4100, output.name, unused);
  }
}

std::ptrdiff_t read_file_bytes(int file, char* buffer, std::size_t size) {
  if (file >= 0 && static_cast<std::size_t>(file) < HANDLES &&
      null_device_handles[static_cast<std::size_t>(file)]) {
    return 0;
  }
  std::uint16_t got = 0;
  if (!dos_transfer(0x3f00, file, buffer, size < MOST_IN_ONE_CALL ? size : MOST_IN_ONE_CALL, got)) {
    last_error = got;
    return -1;
  }
  return got;
}

bool close_file(int file) {
  std::uint16_t error = 0;
  if (!dos_close(file, error)) {
    last_error = error;
    return false;
  }
  if (file >= 0 && static_cast<std::size_t>(file) < HANDLES) {
    handle_names[static_cast<std::size_t>(file)] = 0;
    null_device_handles[static_cast<std::size_t>(file)] = false;
  }
  return true;
}

// The length is where a seek to the end lands; the position is put back after.
bool file_length(int file, std::uint64_t& length) {
  std::uint32_t position = 0;
  std::uint32_t end = 0;
  std::uint32_t unused = 0;
  if (!seek(file, 1, 0, position) || !seek(file, 2, 0, end) || !seek(file, 0, position, unused)) {
    return false;
  }
  length = end;
  return true;
}

bool identify_file(int file, file_identity& identity) {
  if (is_device(file)) {
    identity = DEVICE;
    return true;
  }
  if (file < 0 || static_cast<std::size_t>(file) >= HANDLES ||
      handle_names[static_cast<std::size_t>(file)] == 0) {
    return false;
  }
  identity = named_file(handle_names[static_cast<std::size_t>(file)]);
  return true;
}
