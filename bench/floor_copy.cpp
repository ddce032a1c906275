// The floor of DarTolk's job, for the benchmark: the upload list read in 64 KiB blocks, every
// line stored into the output block as DarTolk stores a kept line (its 53 characters in a
// field of 54 with the line's own end, then CR LF once more) and the output written in whole
// blocks, as DarTolk does, but with no search for the line's end and no lookup of its name:
// the lines of the benchmark's upload list all have one length.
//
//     floor_copy UPLOAD OUTPUT [OUTPUT-BLOCK-KIB]   (128 when not given)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t line_bytes = 55;  // 53 characters and CR LF
constexpr std::size_t field_bytes = 57;
constexpr std::size_t read_size = std::size_t{64} * 1024;

void write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    if (put <= 0) {
      std::perror("floor_copy: write");
      std::exit(1);
    }
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: floor_copy UPLOAD OUTPUT [OUTPUT-BLOCK-KIB]\n", stderr);
    return 2;
  }
  const std::size_t block = (argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 128) * 1024;
  const int in = open(argv[1], O_RDONLY);
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0) {
    std::perror("floor_copy: open");
    return 1;
  }
  std::vector<char> input(read_size + line_bytes);
  std::vector<char> output(block + field_bytes);
  std::size_t held = 0;  // bytes of an unfinished line carried to the front of `input`
  std::size_t used = 0;
  for (;;) {
    const ssize_t got = read(in, input.data() + held, read_size);
    if (got < 0) {
      std::perror("floor_copy: read");
      return 1;
    }
    const std::size_t end = held + static_cast<std::size_t>(got);
    std::size_t at = 0;
    for (; at + line_bytes <= end; at += line_bytes) {
      char* const field = output.data() + used;
      std::memcpy(field, input.data() + at, 53);
      std::memcpy(field + 53, "\r\n\r\n", 4);
      used += field_bytes;
      if (used >= block) {
        write_all(out, output.data(), block);
        used -= block;
        std::memcpy(output.data(), output.data() + block, used);
      }
    }
    held = end - at;
    std::memmove(input.data(), input.data() + at, held);
    if (got == 0) {
      break;
    }
  }
  write_all(out, output.data(), used);
  return close(out) == 0 ? 0 : 1;
}
