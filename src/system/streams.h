// What differs between the systems DarTolk runs on, POSIX, Windows and DOS, in the process
// itself: its arguments, its standard streams and the console they may show on, the clock
// and the end of the process. One source file for each system defines it, with files.h and
// output_list.h: posix.cpp, win32.cpp and dos.cpp, with the DOS runtime.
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

// Ends the process at once with `status`; buffered report text is not written out. An
// output list that was being written gives back what the system set aside for it.
[[noreturn]] void end_process(int status);

// Whether standard output is a terminal, a console: not the null device.
bool standard_output_is_terminal();

// Writes report text to standard output, all of it or, should the stream fail, what it
// takes: the console is only a report. The program's own text and its arguments are UTF-8;
// a console shows them as typed.
void write_report(const char* text, std::size_t size);

// Writes report text that was read from a file, such as a private file's name from the
// listing: bytes of whatever character set the board keeps, which a console shows as it
// shows any program's bytes.
void write_report_file_text(const char* text, std::size_t size);

// What the report does to the screen. A terminal is sent the ANSI sequence for it on
// standard error; a console that shows such sequences as characters has it carried out
// instead. The caller writes out standard output first, so that text and cursor keep their
// order.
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
