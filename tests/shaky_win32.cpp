// Linked into a Windows test build of the program in place of the system layer's reads and
// its writes of the output list, whose own definitions are renamed with "_unseamed" there:
// for the program's own files (descriptors from 3 on) every call may move fewer bytes than
// asked, and the k-th call may fail, as the environment says, as tests/shaky_io.cpp does on
// POSIX:
//   DARTOLK_SHAKY=SEED      cut every read and write short at random
//   DARTOLK_FAIL_READ=K     the K-th read fails
//   DARTOLK_FAIL_WRITE=K    the K-th write fails
//   DARTOLK_WRITE_LOG=PATH  each write's file offset and size are appended to PATH as a line
// A Windows read or write is never interrupted, so none is.
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "system/files.h"
#include "system/output_list.h"

std::ptrdiff_t read_file_bytes_unseamed(int file, char* buffer, std::size_t size);
std::ptrdiff_t write_output_list_unseamed(const char* bytes, std::size_t size);

namespace {

long setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::strtol(value, nullptr, 10) : 0;
}

struct shaking {
  bool on = std::getenv("DARTOLK_SHAKY") != nullptr;
  std::uint32_t state = static_cast<std::uint32_t>(setting("DARTOLK_SHAKY")) | 1;
  long fail_read = setting("DARTOLK_FAIL_READ");
  long fail_write = setting("DARTOLK_FAIL_WRITE");
  long reads = 0;
  long writes = 0;
};

shaking& settings() {
  static shaking s;
  return s;
}

// How much of `size` this call moves: at least one byte, at most 97.
std::size_t shaken(shaking& s, std::size_t size) {
  s.state ^= s.state << 13;
  s.state ^= s.state >> 17;
  s.state ^= s.state << 5;
  return 1 + s.state % (size < 97 ? size : 97);
}

template <typename call>
std::ptrdiff_t disturbed(int file, std::size_t size, long& count, long fail_at, call real) {
  shaking& s = settings();
  if (file < 3) {
    return real(size);
  }
  if (++count == fail_at) {
    return -1;
  }
  return !s.on || size == 0 ? real(size) : real(shaken(s, size));
}

// The output list is written from its start once emptied, so each write's offset is what
// the writes before it moved.
unsigned long long written = 0;

void log_write(std::size_t size) {
  const char* const path = std::getenv("DARTOLK_WRITE_LOG");
  if (path == nullptr) {
    return;
  }
  if (std::FILE* const log = std::fopen(path, "ab")) {
    std::fprintf(log, "%llu %llu\n", written, static_cast<unsigned long long>(size));
    std::fclose(log);
  }
}

// What the output list's writes count as among the program's own files.
constexpr int OUTPUT_LIST = 3;

}  // namespace

std::ptrdiff_t read_file_bytes(int file, char* buffer, std::size_t size) {
  return disturbed(file, size, settings().reads, settings().fail_read,
                   [&](std::size_t part) { return read_file_bytes_unseamed(file, buffer, part); });
}

std::ptrdiff_t write_output_list(const char* bytes, std::size_t size) {
  log_write(size);
  const std::ptrdiff_t put =
      disturbed(OUTPUT_LIST, size, settings().writes, settings().fail_write,
                [&](std::size_t part) { return write_output_list_unseamed(bytes, part); });
  written += put > 0 ? static_cast<unsigned long long>(put) : 0;
  return put;
}
