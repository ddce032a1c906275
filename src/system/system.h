// What differs between the systems DarTolk runs on, POSIX, Windows and DOS: opening,
// reading, writing and closing files, telling one file from another, the standard streams,
// the console, the clock and the end of the process. One source file for each system defines
// it, beside this header: posix.cpp, win32.cpp and dos.cpp, with the DOS runtime.
#pragma once

#include <cstddef>
#include <cstdint>

// Readies the standard streams before any file is opened: a closed one is opened on the
// null device, so that no file opened later takes its place and receives the report; a
// console reader that went away does not end the run.
void prepare_standard_streams();

// The program's arguments, as UTF-8 strings whatever the system passed.
char** program_arguments(int argc, char** argv);

// Writes `size` bytes of a message or a control sequence to standard error, which holds
// nothing back: each reaches the console or the log before the next.
void write_error(const char* text, std::size_t size);

// Reports the failure of `what` in the system's error-report form: `what`, ": ", the
// system's description of the error just met, and a newline, on standard error.
void report_system_error(const char* what);

// The clock, in whole seconds.
std::int64_t clock_seconds();

// Ends the process at once with `status`; buffered report text is not written out.
[[noreturn]] void end_process(int status);

// Whether standard output is a terminal: a Windows console, not the null device.
bool standard_output_is_terminal();

// Where report text comes from: the program and its command line, whose names are UTF-8, or
// the files, whose names are bytes that a console shows in its own code page.
enum class text_origin { program, files };

// Writes report text to standard output, all of it or, should the stream fail, what it
// takes: the console is only a report. A Windows console is given the text as wide
// characters, decoded as `origin` says, so that every name shows as the console would show
// it; a file or a pipe gets the bytes.
void write_report(const char* text, std::size_t size, text_origin origin = text_origin::program);

// What the report does to the screen. A terminal is sent the ANSI sequence for it on
// standard error; a Windows console on standard error carries it out on its screen buffer,
// since a console before Windows 10 shows the sequences as characters. The caller writes
// out standard output first, so that text and cursor keep their order.
enum class screen_control { clear, save_cursor, restore_cursor };
void control_screen(screen_control action);

// The ANSI sequence that does `action` on a terminal.
constexpr const char* ansi_sequence(screen_control action) {
  switch (action) {
    case screen_control::clear:
      return "\x1b[2J";
    case screen_control::save_cursor:
      return "\x1b[s";
    case screen_control::restore_cursor:
      return "\x1b[u";
  }
  return "";
}

// Opens an existing file for reading, or one for writing as it is, creating it when
// missing, for bytes exactly as they are stored; -1 when it cannot. Nothing in a file opened
// for writing is lost before empty_file, so that the file opened can be checked first;
// `created` says whether the open made the file, which then did not exist before.
int open_input_file(const char* name);
int open_output_file(const char* name, bool& created);

// Removes the file `name`; false when it cannot.
bool remove_file(const char* name);

// Empties a file opened for writing; a device or a pipe holds nothing to empty. False when
// it cannot. The run expects to write about `expected_length` bytes to it (0 when it cannot
// tell), which a system may make room for ahead of the writes.
bool empty_file(int file, std::uint64_t expected_length);

// Reads at most `size` bytes: the number read, 0 at the end, -1 on an error. An
// interrupted read is carried on.
std::ptrdiff_t read_file_bytes(int file, char* buffer, std::size_t size);

// Writes at most `size` bytes: the number written, at least 1, or -1 on an error. An
// interrupted write is carried on.
std::ptrdiff_t write_file_bytes(int file, const char* bytes, std::size_t size);

bool close_file(int file);

// The length of an open file; false, with errno set, when it cannot be had.
bool file_length(int file, std::uint64_t& length);

// Which file a name or an open file is, as far as writing to it could harm another name.
struct file_identity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool device = false;        // a character device such as the null device, which holds no file
  bool block_device = false;  // a disk or a partition, which holds a file system
};

enum class name_lookup { found, missing, unknown };

// Identifies the file `name` leads to, links followed: missing when there is none, unknown
// when it exists but cannot be identified.
name_lookup identify_name(const char* name, file_identity& identity);

// Identifies an open file; false when it cannot.
bool identify_file(int file, file_identity& identity);
