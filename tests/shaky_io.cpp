// Linked into a second build of the program, in place of the C library's read() and write()
// for the program's own files (descriptors from 3 on): every call may move fewer bytes than
// asked or fail with EINTR, and the k-th call may fail with EIO, as the environment says:
//   DARTOLK_SHAKY=SEED      cut every read and write short at random, or interrupt it
//   DARTOLK_FAIL_READ=K     the K-th read fails with EIO
//   DARTOLK_FAIL_WRITE=K    the K-th write fails with EIO
//   DARTOLK_WRITE_LOG=PATH  each write's file offset and size are appended to PATH as a line
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

long setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::strtol(value, nullptr, 10) : 0;
}

struct shaking {
  bool on = false;
  std::uint32_t state = 1;
  long fail_read = 0;
  long fail_write = 0;
  long reads = 0;
  long writes = 0;
};

shaking& settings() {
  static shaking s = [] {
    shaking made;
    made.on = std::getenv("DARTOLK_SHAKY") != nullptr;
    made.state = static_cast<std::uint32_t>(setting("DARTOLK_SHAKY")) | 1;
    made.fail_read = setting("DARTOLK_FAIL_READ");
    made.fail_write = setting("DARTOLK_FAIL_WRITE");
    return made;
  }();
  return s;
}

std::uint32_t next_random(shaking& s) {
  s.state ^= s.state << 13;
  s.state ^= s.state >> 17;
  s.state ^= s.state << 5;
  return s.state;
}

// How much of `size` this call moves, or 0 when it is interrupted instead.
std::size_t shaken(shaking& s, std::size_t size) {
  const std::uint32_t roll = next_random(s);
  if (roll % 4 == 0) {
    return 0;
  }
  return size == 0 ? 0 : 1 + roll / 4 % (size < 97 ? size : 97);
}

template <typename call>
ssize_t disturbed(int fd, std::size_t size, long& count, long fail_at, call real) {
  shaking& s = settings();
  if (fd < 3) {
    return real(size);
  }
  if (++count == fail_at) {
    errno = EIO;
    return -1;
  }
  if (!s.on || size == 0) {
    return real(size);
  }
  const std::size_t part = shaken(s, size);
  if (part == 0) {
    errno = EINTR;
    return -1;
  }
  return real(part);
}

// Notes where in its file a write of the program's own starts, and its size. The log is
// written past the stand-in, so that its own writes are not logged.
void log_write(int fd, std::size_t size) {
  static const int log = [] {
    const char* const path = std::getenv("DARTOLK_WRITE_LOG");
    return path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }();
  if (log < 0 || fd < 3 || fd == log) {
    return;
  }
  const long offset = static_cast<long>(syscall(SYS_lseek, fd, 0L, SEEK_CUR));
  char line[48];
  const int length = std::snprintf(line, sizeof line, "%ld %zu\n", offset, size);
  syscall(SYS_write, log, line, static_cast<std::size_t>(length));
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, std::size_t size) {
  return disturbed(fd, size, settings().reads, settings().fail_read, [&](std::size_t part) {
    return static_cast<ssize_t>(syscall(SYS_read, fd, buffer, part));
  });
}

extern "C" ssize_t write(int fd, const void* buffer, std::size_t size) {
  log_write(fd, size);
  return disturbed(fd, size, settings().writes, settings().fail_write, [&](std::size_t part) {
    return static_cast<ssize_t>(syscall(SYS_write, fd, buffer, part));
  });
}
