// The floor of DarTolk's job, for the benchmark: the same reads and exactly DarTolk's output
// bytes, written as DarTolk writes them, with no search for a line's end and no lookup of its
// name. Which lines are private comes from the workload's keep map (bench/generate.py), one
// bit a line, read in place of the private listing; the lines of a uniform list all have 53
// characters, and those of a real-shaped one the lengths of its length map, one byte a line.
// The upload list is read in 64 KiB blocks; each line is stored as DarTolk stores it: a piece
// of up to 53 characters right-aligned in a field of 54 with the line's own end, then CR LF
// once more; a longer one cut to the field, then CR LF; a line of more than 58 characters in
// pieces of 59, each a field; the first piece of a private line left out. The output is
// emptied, reserved on disk ahead of the writes and written in whole blocks of BLOCK-KIB, as
// DarTolk does: reserved when the emptying cut the output or the upload list has FROM-MIB or
// more, never in memory, never into the last 64 MiB free, first the upload list's length and
// an eighth more at once, then, past that, each reservation RESERVE_AHEAD times the length
// written ahead and at most RESERVE-MIB (0 for none).
//
//     floor_copy UPLOAD KEEP-MAP OUTPUT BLOCK-KIB RESERVE-MIB FROM-MIB [LENGTH-MAP]
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t line_bytes = 55;  // 53 characters and CR LF
constexpr std::size_t field_bytes = 57;
constexpr std::size_t longest_line = 255 + 2;  // a length map's longest, and CR LF
constexpr std::size_t piece = 59;              // the characters of a line's pieces but its last
constexpr std::size_t width = 54;
constexpr std::size_t read_size = std::size_t{64} * 1024;
constexpr std::size_t most_block = std::size_t{16} << 20;
constexpr std::size_t most_lines = std::size_t{64} << 20;

char input[read_size + longest_line];
char output[most_block + 5 * field_bytes];
unsigned char keep[most_lines / 8];
unsigned char lengths[most_lines];

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

constexpr off_t reserve_ahead = 16;
constexpr unsigned long long reserve_margin = 64ULL << 20;

off_t written = 0;
off_t reserved = 0;
off_t planned = 0;
off_t step = 0;  // 0 once the output is not reserved
bool tried = false;

bool leaves_margin(int fd, off_t bytes) {
  struct statvfs system {};
  return fstatvfs(fd, &system) == 0 &&
         static_cast<unsigned long long>(system.f_bavail) * system.f_frsize >=
             static_cast<unsigned long long>(bytes) + reserve_margin;
}

void write_all(int fd, const char* bytes, std::size_t size) {
  const off_t end = written + static_cast<off_t>(size);
  if (step > 0 && end > reserved) {
    const off_t from = std::max(reserved, written);
    const off_t to = end <= planned ? planned : end + std::min(reserve_ahead * end, step);
    tried = true;
    if (leaves_margin(fd, to - from) && fallocate(fd, FALLOC_FL_KEEP_SIZE, from, to - from) == 0) {
      reserved = to;
    } else {
      step = 0;
    }
  }
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    if (put <= 0) {
      fail("floor_copy: write");
    }
    bytes += put;
    size -= static_cast<std::size_t>(put);
    written += put;
  }
}

// Stores the field of a piece of `count` characters at `field`; `ends_line` says whether the
// line's end is in the piece. Returns the field's end.
char* store_field(char* field, const char* text, std::size_t count, bool ends_line) {
  if (ends_line && count < width) {
    std::memset(field, ' ', width - 1 - count);
    field += width - 1 - count;
    std::memcpy(field, text, count);
    std::memcpy(field + count, "\r\n\r\n", 4);
    return field + count + 4;
  }
  std::memcpy(field, text, width);
  std::memcpy(field + width, "\r\n", 2);
  return field + width + 2;
}

// Stores the fields of a line of `length` characters, its first piece only when `kept`.
char* store_line(char* field, const char* line, std::size_t length, bool kept) {
  std::size_t at = 0;
  for (; length - at > piece - 1; at += piece) {
    if (kept || at > 0) {
      field = store_field(field, line + at, piece, false);
    }
  }
  return kept || at > 0 ? store_field(field, line + at, length - at, true) : field;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::fputs(
        "usage: floor_copy UPLOAD KEEP-MAP OUTPUT BLOCK-KIB RESERVE-MIB FROM-MIB [LENGTH-MAP]\n",
        stderr);
    return 2;
  }
  const bool shaped = argc == 8;
  const std::size_t block = std::strtoul(argv[4], nullptr, 10) * 1024;
  step = static_cast<off_t>(std::strtoul(argv[5], nullptr, 10)) << 20;
  const off_t from_size = static_cast<off_t>(std::strtoul(argv[6], nullptr, 10)) << 20;
  const int in = open(argv[1], O_RDONLY);
  const int map = open(argv[2], O_RDONLY);
  const int out = open(argv[3], O_WRONLY | O_CREAT, 0666);
  if (in < 0 || map < 0 || out < 0 || block == 0 || block > most_block) {
    fail("floor_copy: open");
  }
  struct stat upload {};
  struct stat last {};
  struct statfs system {};
  if (read(map, keep, sizeof keep) < 0 || fstat(in, &upload) != 0 || fstat(out, &last) != 0 ||
      fstatfs(out, &system) != 0) {
    fail("floor_copy: keep map or files");
  }
  if (shaped) {
    const int length_map = open(argv[7], O_RDONLY);
    for (std::size_t got = 0; length_map >= 0;) {
      const ssize_t part = read(length_map, lengths + got, sizeof lengths - got);
      if (part < 0) {
        fail("floor_copy: length map");
      }
      if (part == 0) {
        break;
      }
      got += static_cast<std::size_t>(part);
    }
  }
  // A new, empty output is not truncated: ext4 would write it all out when it is closed.
  const bool emptied = last.st_size != 0 || last.st_blocks != 0;
  if (emptied && ftruncate(out, 0) != 0) {
    fail("floor_copy: emptying");
  }
  if (!(emptied || upload.st_size >= from_size) || system.f_type == TMPFS_MAGIC ||
      system.f_type == RAMFS_MAGIC) {
    step = 0;
  }
  planned = upload.st_size + upload.st_size / 8;
  std::size_t line = 0;
  std::size_t held = 0;  // bytes of an unfinished line carried to the front of `input`
  std::size_t used = 0;
  for (;;) {
    const ssize_t got = read(in, input + held, read_size);
    if (got < 0) {
      fail("floor_copy: read");
    }
    const std::size_t end = held + static_cast<std::size_t>(got);
    std::size_t at = 0;
    if (shaped) {
      for (; at + lengths[line] + 2 <= end; at += lengths[line] + 2, ++line) {
        const bool kept = (keep[line / 8] >> (line % 8) & 1) != 0;
        used = static_cast<std::size_t>(store_line(output + used, input + at, lengths[line], kept) -
                                        output);
        if (used >= block) {
          write_all(out, output, block);
          used -= block;
          std::memcpy(output, output + block, used);
        }
      }
    } else {
      for (; at + line_bytes <= end; at += line_bytes, ++line) {
        if ((keep[line / 8] >> (line % 8) & 1) == 0) {
          continue;
        }
        std::memcpy(output + used, input + at, 53);
        std::memcpy(output + used + 53, "\r\n\r\n", 4);
        used += field_bytes;
        if (used >= block) {
          write_all(out, output, block);
          used -= block;
          std::memcpy(output, output + block, used);
        }
      }
    }
    held = end - at;
    std::memmove(input, input + at, held);
    if (got == 0) {
      break;
    }
  }
  write_all(out, output, used);
  if (tried && ftruncate(out, written) != 0) {
    fail("floor_copy: trimming");
  }
  return close(out) == 0 ? 0 : 1;
}
