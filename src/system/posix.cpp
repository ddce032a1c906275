// The system layer on POSIX systems: Linux, on every machine class.
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "files.h"
#include "output_list.h"
#include "streams.h"

namespace {

// The output list's disk blocks are reserved ahead of its writes, past its end where its
// size does not show them: the file system then allocates them in a few long runs, not a
// block at a time as the written pages go to the disk, which costs much less for a large
// list. Reserving from the first write on matters: a list whose first blocks are left to
// delayed allocation costs as much as one with none reserved. The first write reserves the
// length the run expects and an eighth more, in one call, so that the list lies in as few
// extents as a plain copy's (reserved step by step, it lay in more, and ext4 then spent a
// block more on an extent index); where that would not leave the margin, nothing is
// reserved. Past that length, or when the run expects nothing, each reservation reaches
// RESERVE_AHEAD times as far past the write as the list is long with it, so that a short
// list reserves little, and at most RESERVE_STEP, which costs as little as any larger step.
// The figures that chose these are in bench/HISTORY.md. Once
// any reservation was tried, the list is cut to what was written when it is closed or the
// run ends early, which gives back every block past its end, also those of a reservation
// that failed half way; a killed run leaves them to the next run, whose emptying of the list
// frees them.
//
// Where it pays: on ext4 a list that the run emptied is written out to the disk when it is
// closed, which costs little only when its blocks are reserved, so last night's list is
// always reserved. A new list is left to delayed allocation, as a plain copy is, unless the
// run expects RESERVE_FROM or more: below that, the reservation and the cut at the close cost
// more than the allocation they save.
constexpr off_t RESERVE_STEP = off_t{8} << 20;
constexpr off_t RESERVE_AHEAD = 16;
constexpr off_t RESERVE_FROM = off_t{4} << 20;

// The free space that a reservation leaves to the other programs of the night: a board's
// other event steps and its nodes write logs, packed message bases and uploads beside
// DarTolk, tens of MiB at most. A reservation that would leave less is not made, so that it
// is never what fills the disk for them; the writes then go on without, as on a file system
// that cannot reserve. Where so little is free, the list is small or the disk nearly full,
// and the reservation's saving matters least.
constexpr unsigned long long RESERVE_MARGIN = 64ULL << 20;

// A call that keeps being interrupted is given up after this many tries, and fails.
constexpr int MOST_INTERRUPTIONS = 100;

// Runs `call` again while a signal interrupts it, as it can while a FIFO waits for its other
// end, at most MOST_INTERRUPTIONS times: a signal that never stops would otherwise hold the
// run for ever. What the last try gives is the call's result, errno with it.
template <typename system_call>
auto retried(system_call call) {
  auto result = call();
  for (int tries = 1; tries < MOST_INTERRUPTIONS && result < 0 && errno == EINTR; ++tries) {
    result = call();
  }
  return result;
}

// The output list once opened, with how far its blocks are reserved.
struct output_file {
  int file = -1;
  const char* name = nullptr;
  bool created = false;    // the open made the file: it did not exist before
  off_t written = 0;       // bytes written since it was emptied, which is its size
  off_t reserved = 0;      // the end of the blocks reserved for it
  off_t planned = 0;       // how far a reservation reaches at most while the list is within it
  bool reserving = false;  // reserving pays and has not failed: false until it is emptied
  bool tried = false;      // a reservation was tried, which may have left blocks past the end
};
output_file output;

// Whether reserving pays on the file system of `file`: not in memory (tmpfs, ramfs), where
// its pages are allocated and cleared for nothing.
bool reserving_pays(int file) {
  struct statfs system {};
  if (fstatfs(file, &system) != 0) {
    return false;
  }
  // The magic numbers are 32 bits, which a 32-bit machine's signed f_type holds as negative.
  const auto type = static_cast<std::uint32_t>(system.f_type);
  return type != TMPFS_MAGIC && type != RAMFS_MAGIC;
}

// Readies the reserving for the list just emptied, which is to grow to about the length of
// the open file `upload_list`; `truncated` says whether the emptying cut it.
void plan_reservation(int upload_list, bool truncated) {
  struct stat status {};
  const off_t expected = upload_list >= 0 && fstat(upload_list, &status) == 0
                             ? std::min<off_t>(status.st_size, INT64_MAX / 2)
                             : 0;
  output.written = output.reserved = 0;
  output.planned = expected + expected / 8;
  output.reserving = (truncated || expected >= RESERVE_FROM) && reserving_pays(output.file);
  output.tried = false;
}

// Whether `bytes` more can be reserved on the file system of `file` with the margin left.
bool leaves_margin(int file, off_t bytes) {
  struct statvfs system {};
  if (fstatvfs(file, &system) != 0) {
    return false;
  }
  const unsigned long long free_bytes =
      static_cast<unsigned long long>(system.f_bavail) * system.f_frsize;
  return free_bytes >= static_cast<unsigned long long>(bytes) + RESERVE_MARGIN;
}

// Reserves the blocks for `size` more bytes and further ahead, when those are not reserved
// yet. A file system that cannot, or a disk too full, stops the reserving, not the run: the
// writes themselves tell whether the bytes fit.
void reserve_ahead(std::size_t size) {
  const off_t end = output.written + static_cast<off_t>(size);
  if (!output.reserving || end <= output.reserved) {
    return;
  }
  const off_t from = std::max(output.reserved, output.written);
  const off_t to =
      end <= output.planned ? output.planned : end + std::min(RESERVE_AHEAD * end, RESERVE_STEP);
  if (!leaves_margin(output.file, to - from)) {
    output.reserving = false;
    return;
  }
  output.tried = true;
  if (fallocate(output.file, FALLOC_FL_KEEP_SIZE, from, to - from) == 0) {
    output.reserved = to;
  } else {
    output.reserving = false;
  }
}

bool truncate_file(int file, off_t length) {
  return retried([&] { return ftruncate(file, length); }) == 0;
}

// Gives back the blocks reserved past what was written; false when that fails, though every
// byte written is still in the file and only the blocks stay until the next run empties it.
bool release_reserved() {
  const bool released = !output.tried || truncate_file(output.file, output.written);
  output.tried = output.reserving = false;
  return released;
}

// Ends the output list's part in the run: its reserved blocks given back and the file
// closed; false when either fails.
bool close_output_file() {
  const bool released = release_reserved();
  const bool closed = close(output.file) == 0;
  output.file = -1;
  return released && closed;
}

// Writes at most `size` bytes to `file`, one call carried on while interrupted.
std::ptrdiff_t write_bytes(int file, const char* bytes, std::size_t size) {
  const ssize_t put = retried([&] { return write(file, bytes, size); });
  return put > 0 ? put : -1;
}

file_identity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          S_ISCHR(status.st_mode)};
}

// What a file of `status` is as the output list. A disk or a partition is never one:
// writing it would wreck its file system.
output_check as_output(const struct stat& status, const run_inputs& inputs) {
  if (S_ISBLK(status.st_mode)) {
    return output_check::unusable;
  }
  return against_inputs(identity_of(status), inputs);
}

int open_retried(const char* name, int flags) {
  return retried([&] { return open(name, flags, 0666); });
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

void end_process(int status) {
  if (output.file >= 0) {
    static_cast<void>(release_reserved());
  }
  std::_Exit(status);
}

bool standard_output_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

void write_report(const char* text, std::size_t size) {
  while (size > 0) {
    const std::ptrdiff_t put = write_bytes(STDOUT_FILENO, text, size);
    if (put < 0) {
      return;
    }
    text += put;
    size -= static_cast<std::size_t>(put);
  }
}

void write_report_file_text(const char* text, std::size_t size) { write_report(text, size); }

void control_screen(screen_control action) { std::fputs(ansi_sequence(action), stderr); }

int open_input_file(const char* name) {
  return open_retried(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

output_check check_output_name(const char* name, const run_inputs& inputs) {
  struct stat status {};
  if (stat(name, &status) != 0) {
    return errno == ENOENT ? output_check::usable : output_check::unusable;
  }
  return as_output(status, inputs);
}

// A new file is made by the call that fails when the name exists, so that the run knows
// whether the file is its own; an existing one is opened as it is. Should it vanish between
// the two calls, it is made after all.
bool open_output_list(const char* name) {
  constexpr int OPEN_FLAGS = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  output = {};
  output.name = name;
  for (int tries = 0; tries < 3 && output.file < 0; ++tries) {
    output.file = open_retried(name, OPEN_FLAGS | O_CREAT | O_EXCL);
    output.created = output.file >= 0;
    if (output.file < 0 && errno == EEXIST) {
      output.file = open_retried(name, OPEN_FLAGS);
      if (output.file < 0 && errno == ENOENT) {
        continue;
      }
    }
    break;
  }
  return output.file >= 0;
}

output_check check_opened_output(const run_inputs& inputs) {
  struct stat status {};
  if (fstat(output.file, &status) != 0) {
    return output_check::unusable;
  }
  return as_output(status, inputs);
}

// A file that holds nothing, such as one the open just created, is not truncated: ext4
// marks a truncated file to be written out to disk when it is closed, and the run would
// wait for the whole new output list to reach the disk. An empty list that still holds
// blocks, which a killed run reserved, is truncated, which frees them.
bool empty_output_list(int upload_list) {
  struct stat status {};
  if (fstat(output.file, &status) != 0) {
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    return true;
  }
  const bool holds_something = status.st_size != 0 || status.st_blocks != 0;
  if (holds_something && !truncate_file(output.file, 0)) {
    return false;
  }
  plan_reservation(upload_list, holds_something);
  return true;
}

std::ptrdiff_t write_output_list(const char* bytes, std::size_t size) {
  reserve_ahead(size);
  const std::ptrdiff_t put = write_bytes(output.file, bytes, size);
  if (put > 0) {
    output.written += put;
  }
  return put;
}

bool close_output_list() { return close_output_file(); }

void abandon_output_list() {
  struct stat opened {};
  struct stat named {};
  const bool known = fstat(output.file, &opened) == 0;
  static_cast<void>(close_output_file());
  if (output.created && stat(output.name, &named) == 0 &&
      (!known || (named.st_dev == opened.st_dev && named.st_ino == opened.st_ino))) {
    unlink(output.name);
  }
}

std::ptrdiff_t read_file_bytes(int file, char* buffer, std::size_t size) {
  return retried([&] { return read(file, buffer, size); });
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

bool identify_file(int file, file_identity& identity) {
  struct stat status {};
  if (fstat(file, &status) != 0) {
    return false;
  }
  identity = identity_of(status);
  return true;
}
