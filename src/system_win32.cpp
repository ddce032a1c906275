// The system layer on Windows. The three files are opened in binary mode, so that DarTolk's
// own DOS text rules alone decide their bytes, as on every other system; the standard
// streams keep the C library's text mode, in which each LF reaches a console or a log as
// CR LF, as Windows programs write them. Names are UTF-8 inside the program and wide
// characters at the system's interfaces.
// clang-format off: windows.h first, the other system headers build on it.
#include <windows.h>
// clang-format on

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "system.h"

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

}  // namespace

void prepare_standard_streams() {
  hold_standard_stream(0, STD_INPUT_HANDLE, _O_RDONLY);
  hold_standard_stream(1, STD_OUTPUT_HANDLE, _O_WRONLY);
  hold_standard_stream(2, STD_ERROR_HANDLE, _O_WRONLY);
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

// A console, not merely a character device: the null device is one too. The console is
// asked to act on the ANSI sequences on both of its output streams.
bool standard_output_is_terminal() {
  DWORD mode = 0;
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!GetConsoleMode(output, &mode)) {
    return false;
  }
  SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (GetConsoleMode(error, &mode)) {
    SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  return true;
}

int open_input_file(const char* name) {
  return _wopen(wide(name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int open_output_file(const char* name) {
  return _wopen(wide(name).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

std::ptrdiff_t read_file_bytes(int file, char* buffer, std::size_t size) {
  const unsigned most = size > 0x40000000 ? 0x40000000U : static_cast<unsigned>(size);
  return _read(file, buffer, most);
}

std::ptrdiff_t write_file_bytes(int file, const char* bytes, std::size_t size) {
  const unsigned most = size > 0x40000000 ? 0x40000000U : static_cast<unsigned>(size);
  const int put = _write(file, bytes, most);
  return put > 0 ? put : -1;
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

// The file is opened without any access right, which every file allows, and a directory
// opens too (FILE_FLAG_BACKUP_SEMANTICS); links lead to their targets.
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

bool identify_file(int file, file_identity& identity) {
  const intptr_t handle = _get_osfhandle(file);
  return handle != -1 && identity_of(reinterpret_cast<HANDLE>(handle), identity);
}
