// Linked into a second build of the program, in place of the C library's read(), write(),
// fallocate() and ftruncate() for the program's own files (descriptors from 3 on): every read
// and write may move fewer bytes than asked, any call may fail with EINTR, and the k-th call
// may fail, as the environment says:
//   DARTOLK_SHAKY=SEED        cut every read and write short at random, or interrupt it; so
//                             is any reservation, and the first truncation is interrupted
//   DARTOLK_FAIL_READ=K       the K-th read fails with EIO
//   DARTOLK_FAIL_WRITE=K      the K-th write fails with EIO
//   DARTOLK_FAIL_RESERVE=K    the K-th reservation of disk blocks fails with ENOSPC
//   DARTOLK_WRITE_LOG=PATH    each write's file offset and size are appended to PATH as a line
//   DARTOLK_RESERVE_LOG=PATH  so is each reservation that the file system made
//   DARTOLK_TRUNCATE_EINTR=1  every truncation is interrupted, for ever
//   DARTOLK_EINTR=CALL        so is every read, write or open (CALL) of the program's files,
//                             opened by the relative names the tests give
//   DARTOLK_FREE_SPACE_LIE=1  the file system says it has a TiB free, so that a reservation
//                             meets the disk's real end
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  long fail_reserve = 0;
  long reads = 0;
  long writes = 0;
  long reservations = 0;
};

shaking& settings() {
  static shaking s = [] {
    shaking made;
    made.on = std::getenv("DARTOLK_SHAKY") != nullptr;
    made.state = static_cast<std::uint32_t>(setting("DARTOLK_SHAKY")) | 1;
    made.fail_read = setting("DARTOLK_FAIL_READ");
    made.fail_write = setting("DARTOLK_FAIL_WRITE");
    made.fail_reserve = setting("DARTOLK_FAIL_RESERVE");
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

// Whether every call named `name` is to be interrupted for ever.
bool always_interrupted(const char* name) {
  const char* const call = std::getenv("DARTOLK_EINTR");
  return call != nullptr && std::strcmp(call, name) == 0;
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

// Appends a line of an offset and a size to the log the environment variable `setting`
// names, if any. The log is written past the stand-in, so that its own writes are not logged.
void log_call(const char* setting, int& log, long long offset, long long size) {
  if (log == -2) {
    const char* const path = std::getenv(setting);
    log = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }
  if (log < 0) {
    return;
  }
  char line[48];
  const int length = std::snprintf(line, sizeof line, "%lld %lld\n", offset, size);
  syscall(SYS_write, log, line, static_cast<std::size_t>(length));
}

// Notes where in its file a write of the program's own starts, and its size.
int write_log = -2;
void log_write(int fd, std::size_t size) {
  if (fd >= 3 && fd != write_log) {
    log_call("DARTOLK_WRITE_LOG", write_log, syscall(SYS_lseek, fd, 0L, SEEK_CUR),
             static_cast<long long>(size));
  }
}

int reserve_log = -2;

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, std::size_t size) {
  static const bool interrupted = always_interrupted("read");
  if (fd >= 3 && interrupted) {
    errno = EINTR;
    return -1;
  }
  return disturbed(fd, size, settings().reads, settings().fail_read, [&](std::size_t part) {
    return static_cast<ssize_t>(syscall(SYS_read, fd, buffer, part));
  });
}

extern "C" ssize_t write(int fd, const void* buffer, std::size_t size) {
  static const bool interrupted = always_interrupted("write");
  if (fd >= 3 && interrupted) {
    errno = EINTR;
    return -1;
  }
  log_write(fd, size);
  return disturbed(fd, size, settings().writes, settings().fail_write, [&](std::size_t part) {
    return static_cast<ssize_t>(syscall(SYS_write, fd, buffer, part));
  });
}

// The C library's own, found past this stand-in: its 64-bit form, which every Linux has and
// which a 32-bit build with 64-bit offsets calls by that name.
extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
  using call = int (*)(int, int, off_t, off_t);
  static const call real = reinterpret_cast<call>(dlsym(RTLD_NEXT, "fallocate64"));
  shaking& s = settings();
  if (fd >= 3) {
    if (++s.reservations == s.fail_reserve) {
      errno = ENOSPC;
      return -1;
    }
    if (s.on && next_random(s) % 4 == 0) {
      errno = EINTR;
      return -1;
    }
  }
  const int made = real(fd, mode, offset, length);
  if (made == 0 && fd >= 3) {
    log_call("DARTOLK_RESERVE_LOG", reserve_log, offset, length);
  }
  return made;
}

extern "C" int ftruncate(int fd, off_t length) {
  using call = int (*)(int, off_t);
  static const call real = reinterpret_cast<call>(dlsym(RTLD_NEXT, "ftruncate64"));
  static bool interrupted = false;
  static const bool always_interrupted = std::getenv("DARTOLK_TRUNCATE_EINTR") != nullptr;
  if (fd >= 3 && always_interrupted) {
    errno = EINTR;
    return -1;
  }
  if (fd >= 3 && settings().on && !interrupted) {
    interrupted = true;
    errno = EINTR;
    return -1;
  }
  return real(fd, length);
}

// open(2) of a relative name, the program's own files in the tests, is interrupted when
// asked; the C library's own, its 64-bit form, opens the rest and what the call was not.
// With 64-bit offsets the headers name open as open64 on every machine class, so that the
// one definition below stands in for both.
static int interrupted_open(const char* path, int flags, mode_t mode) {
  using call = int (*)(const char*, int, ...);
  static const call real = reinterpret_cast<call>(dlsym(RTLD_NEXT, "open64"));
  static const bool interrupted = always_interrupted("open");
  if (interrupted && path[0] != '/') {
    errno = EINTR;
    return -1;
  }
  return real(path, flags, mode);
}

extern "C" int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return interrupted_open(path, flags, mode);
}

// The C library's own, by the name a 64-bit offset build calls on every machine class.
extern "C" int fstatvfs(int fd, struct statvfs* system) {
  using call = int (*)(int, struct statvfs*);
  static const call real = reinterpret_cast<call>(dlsym(RTLD_NEXT, "fstatvfs64"));
  const int got = real(fd, system);
  if (got == 0 && fd >= 3 && std::getenv("DARTOLK_FREE_SPACE_LIE") != nullptr) {
    system->f_bavail = (1ULL << 40) / system->f_frsize;
  }
  return got;
}
