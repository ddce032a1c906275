// The system layer on Windows. The three files are opened in binary mode, so that DarTolk's
// own DOS text rules alone decide their bytes, as on every other system; the standard
// streams keep the C library's text mode, in which each LF reaches a log as CR LF, as
// Windows programs write them. Names are UTF-8 inside the program and wide characters at
// the system's interfaces. A console is driven through the console interface of every
// Windows from XP on, which needs no ANSI support of the console's own.
// clang-format off: windows.h first, the other system headers build on it.
#include <windows.h>
// clang-format on

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "files.h"
#include "output_list.h"
#include "streams.h"

namespace {

std::wstring wide(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring converted(size > 0 ? static_cast<std::size_t>(size) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, converted.data(), size);
  converted.resize(converted.size() - 1);
  return converted;
}

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string converted(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
  converted.resize(converted.size() - 1);
  return converted;
}

bool identity_of(HANDLE handle, file_identity& identity) {
  if (GetFileType(handle) == FILE_TYPE_CHAR) {
    identity = {0, 0, true};
    return true;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) {
    return false;
  }
  identity = {information.dwVolumeSerialNumber,
              std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow, false};
  return true;
}

// A standard stream that is closed gets the null device in its place.
void hold_standard_stream(int fd, DWORD which, int mode) {
  if (_get_osfhandle(fd) != -1) {
    return;
  }
  const int null_device = _wopen(L"NUL", mode);
  if (null_device >= 0 && null_device != fd) {
    _dup2(null_device, fd);
    _close(null_device);
  }
  SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

// The console screen buffer that the standard stream `fd` writes to, with its state; none
// for a file, a pipe or the null device.
HANDLE console_screen(int fd, CONSOLE_SCREEN_BUFFER_INFO* state) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  CONSOLE_SCREEN_BUFFER_INFO unused;
  return handle != INVALID_HANDLE_VALUE &&
                 GetConsoleScreenBufferInfo(handle, state != nullptr ? state : &unused)
             ? handle
             : nullptr;
}

// Report text converted for the console, reserved once: a piece of at most half its size
// in bytes fills it at most, with a CR added before every LF.
std::array<wchar_t, 8192> console_text;

// Writes a piece from the start of `text`, decoded as of `code_page` and cut before a
// character of UTF-8 that it would split; the number of bytes written, or -1 when the
// console fails.
std::ptrdiff_t write_to_console(HANDLE screen, const char* text, std::size_t size, UINT code_page) {
  std::size_t piece = std::min(size, console_text.size() / 2);
  while (code_page == CP_UTF8 && piece < size && piece > 1 &&
         (static_cast<unsigned char>(text[piece]) & 0xC0) == 0x80) {
    --piece;
  }
  DWORD length = 0;
  for (std::size_t start = 0, end = 0; start < piece; start = end + 1) {
    end = static_cast<std::size_t>(std::find(text + start, text + piece, '\n') - text);
    if (end > start) {
      length += static_cast<DWORD>(MultiByteToWideChar(
          code_page, 0, text + start, static_cast<int>(end - start), console_text.data() + length,
          static_cast<int>(console_text.size() - length)));
    }
    if (end < piece) {
      console_text[length++] = L'\r';
      console_text[length++] = L'\n';
    }
  }
  for (DWORD done = 0, written = 0; done < length; done += written) {
    if (!WriteConsoleW(screen, console_text.data() + done, length - done, &written, nullptr) ||
        written == 0) {
      return -1;
    }
  }
  return static_cast<std::ptrdiff_t>(piece);
}

COORD saved_cursor{0, 0};

std::ptrdiff_t write_bytes(int file, const char* bytes, std::size_t size) {
  const unsigned most = size > 0x40000000 ? 0x40000000U : static_cast<unsigned>(size);
  const int put = _write(file, bytes, most);
  return put > 0 ? put : -1;
}

// The report text, decoded for a console as of `code_page`; elsewhere the bytes go through
// the C library's text mode.
void write_standard_output(const char* text, std::size_t size, UINT code_page) {
  const HANDLE screen = console_screen(1, nullptr);
  while (size > 0) {
    const std::ptrdiff_t put = screen != nullptr ? write_to_console(screen, text, size, code_page)
                                                 : write_bytes(1, text, size);
    if (put < 0) {
      return;
    }
    text += put;
    size -= static_cast<std::size_t>(put);
  }
}

enum class name_lookup { found, missing, unknown };

// Identifies the file `name` leads to, links followed: missing when there is none, unknown
// when it exists but cannot be identified. The file is opened without any access right,
// which every file allows, and a directory opens too (FILE_FLAG_BACKUP_SEMANTICS).
name_lookup identify_name(const char* name, file_identity& identity) {
  const HANDLE handle =
      CreateFileW(wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? name_lookup::missing
                                                                          : name_lookup::unknown;
  }
  const bool known = identity_of(handle, identity);
  CloseHandle(handle);
  return known ? name_lookup::found : name_lookup::unknown;
}

// The output list once opened.
struct output_file {
  int file = -1;
  const char* name = nullptr;
  bool created = false;  // the open made the file: it did not exist before
};
output_file output;

}  // namespace

void prepare_standard_streams() {
  hold_standard_stream(0, STD_INPUT_HANDLE, _O_RDONLY);
  hold_standard_stream(1, STD_OUTPUT_HANDLE, _O_WRONLY);
  hold_standard_stream(2, STD_ERROR_HANDLE, _O_WRONLY);
  // The C library buffers standard error in full when it is not a console: a log would get
  // the control sequences after the report, and a failure's message could be lost at exit.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

char** program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide_arguments == nullptr || count != argc) {
    return argv;
  }
  static std::vector<std::string> arguments;
  static std::vector<char*> pointers;
  for (int i = 0; i < count; ++i) {
    arguments.push_back(utf8(wide_arguments[i]));
  }
  for (std::string& argument : arguments) {
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);
  LocalFree(wide_arguments);
  return pointers.data();
}

// A message names files as the command line gave them, in UTF-8: a console is given it as
// wide characters, so that every name shows as typed.
void write_error(const char* text, std::size_t size) {
  const HANDLE screen = console_screen(2, nullptr);
  if (screen == nullptr) {
    std::fwrite(text, 1, size, stderr);
    return;
  }
  while (size > 0) {
    const std::ptrdiff_t put = write_to_console(screen, text, size, CP_UTF8);
    if (put < 0) {
      return;
    }
    text += put;
    size -= static_cast<std::size_t>(put);
  }
}

void report_system_error(const char* what) { std::perror(what); }

std::int64_t clock_seconds() { return std::time(nullptr); }

void end_process(int status) { std::_Exit(status); }

// A console, not merely a character device: the null device is one too.
bool standard_output_is_terminal() { return console_screen(1, nullptr) != nullptr; }

// A console takes the report as wide characters, each LF as CR LF as the C library's text
// mode writes it: the program's text as UTF-8, so that a name from the command line shows as
// typed whatever the console's code page, and the files' bytes in the console's output code
// page, as a program that writes bytes would have them shown.
void write_report(const char* text, std::size_t size) {
  write_standard_output(text, size, CP_UTF8);
}

void write_report_file_text(const char* text, std::size_t size) {
  write_standard_output(text, size, GetConsoleOutputCP());
}

// On a console the actions are carried out as the DOS console driver did for the
// sequences: the clear blanks the whole buffer in its current colours and puts the cursor
// at the top left. A log or a pipe receives the sequences as they are.
void control_screen(screen_control action) {
  CONSOLE_SCREEN_BUFFER_INFO screen_state;
  const HANDLE screen = console_screen(2, &screen_state);
  if (screen == nullptr) {
    std::fputs(ansi_sequence(action), stderr);
    return;
  }
  switch (action) {
    case screen_control::clear: {
      const DWORD cells =
          static_cast<DWORD>(screen_state.dwSize.X) * static_cast<DWORD>(screen_state.dwSize.Y);
      DWORD done = 0;
      FillConsoleOutputCharacterW(screen, L' ', cells, {0, 0}, &done);
      FillConsoleOutputAttribute(screen, screen_state.wAttributes, cells, {0, 0}, &done);
      SetConsoleCursorPosition(screen, {0, 0});
      break;
    }
    case screen_control::save_cursor:
      saved_cursor = screen_state.dwCursorPosition;
      break;
    case screen_control::restore_cursor:
      SetConsoleCursorPosition(screen, saved_cursor);
      break;
  }
}

int open_input_file(const char* name) {
  return _wopen(wide(name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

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

// A new file is made by the call that fails when the name exists, so that the run knows
// whether the file is its own; an existing one is opened as it is. Should it vanish between
// the two calls, it is made after all.
bool open_output_list(const char* name) {
  const std::wstring path = wide(name);
  constexpr int OPEN_FLAGS = _O_WRONLY | _O_BINARY | _O_NOINHERIT;
  output = {-1, name, false};
  for (int tries = 0; tries < 3 && output.file < 0; ++tries) {
    output.file = _wopen(path.c_str(), OPEN_FLAGS | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
    output.created = output.file >= 0;
    if (output.file < 0 && errno == EEXIST) {
      output.file = _wopen(path.c_str(), OPEN_FLAGS);
      if (output.file < 0 && errno == ENOENT) {
        continue;
      }
    }
    break;
  }
  return output.file >= 0;
}

output_check check_opened_output(const run_inputs& inputs) {
  file_identity identity;
  return identify_file(output.file, identity) ? against_inputs(identity, inputs)
                                              : output_check::unusable;
}

// The file was just opened, so its end is set where the file pointer stands, at its start.
bool empty_output_list(int) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(output.file));
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  return GetFileType(handle) != FILE_TYPE_DISK || SetEndOfFile(handle) != 0;
}

std::ptrdiff_t write_output_list(const char* bytes, std::size_t size) {
  return write_bytes(output.file, bytes, size);
}

bool close_output_list() {
  const bool closed = _close(output.file) == 0;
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
    _wremove(wide(output.name).c_str());
  }
}

std::ptrdiff_t read_file_bytes(int file, char* buffer, std::size_t size) {
  const unsigned most = size > 0x40000000 ? 0x40000000U : static_cast<unsigned>(size);
  return _read(file, buffer, most);
}

bool close_file(int file) { return _close(file) == 0; }

bool file_length(int file, std::uint64_t& length) {
  struct _stat64 status {};
  if (_fstat64(file, &status) != 0) {
    return false;
  }
  length = static_cast<std::uint64_t>(status.st_size);
  return true;
}

bool identify_file(int file, file_identity& identity) {
  const intptr_t handle = _get_osfhandle(file);
  return handle != -1 && identity_of(reinterpret_cast<HANDLE>(handle), identity);
}
