// The system layer on POSIX systems: Linux, on every machine class.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "system.h"

namespace {

file_identity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          S_ISCHR(status.st_mode)};
}

}  // namespace

// A build without 64-bit file offsets could not open inputs of 2 GiB and more, and its stat
// fails on 64-bit inode numbers, which would blind the guard against overwriting an input.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

void prepare_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) {
      _exit(3);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

char** program_arguments(int, char** argv) { return argv; }

void write_error(const char* text, std::size_t size) { std::fwrite(text, 1, size, stderr); }

void report_system_error(const char* what) { std::perror(what); }

std::int64_t clock_seconds() { return std::time(nullptr); }

void end_process(int status) { std::_Exit(status); }

bool standard_output_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

void write_report(const char* text, std::size_t size, text_origin) {
  while (size > 0) {
    const std::ptrdiff_t put = write_file_bytes(STDOUT_FILENO, text, size);
    if (put < 0) {
      return;
    }
    text += put;
    size -= static_cast<std::size_t>(put);
  }
}

void control_screen(screen_control action) { std::fputs(ansi_sequence(action), stderr); }

int open_input_file(const char* name) { return open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC); }

int open_output_file(const char* name) {
  return open(name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
}

// A file that is empty already, such as one the open just created, is not truncated: ext4
// marks a truncated file to be written out to disk when it is closed, and the run would
// wait for the whole new output list to reach the disk.
bool empty_file(int file) {
  struct stat status {};
  if (fstat(file, &status) != 0) {
    return false;
  }
  return !S_ISREG(status.st_mode) || status.st_size == 0 || ftruncate(file, 0) == 0;
}

std::ptrdiff_t read_file_bytes(int file, char* buffer, std::size_t size) {
  ssize_t got = 0;
  do {
    got = read(file, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

std::ptrdiff_t write_file_bytes(int file, const char* bytes, std::size_t size) {
  ssize_t put = 0;
  do {
    put = write(file, bytes, size);
  } while (put < 0 && errno == EINTR);
  return put > 0 ? put : -1;
}

bool close_file(int file) { return close(file) == 0; }

bool file_length(int file, std::uint64_t& length) {
  struct stat status {};
  if (fstat(file, &status) != 0) {
    return false;
  }
  length = static_cast<std::uint64_t>(status.st_size);
  return true;
}

name_lookup identify_name(const char* name, file_identity& identity) {
  struct stat status {};
  if (stat(name, &status) != 0) {
    return errno == ENOENT ? name_lookup::missing : name_lookup::unknown;
  }
  identity = identity_of(status);
  return name_lookup::found;
}

bool identify_file(int file, file_identity& identity) {
  struct stat status {};
  if (fstat(file, &status) != 0) {
    return false;
  }
  identity = identity_of(status);
  return true;
}
