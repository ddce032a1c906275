// The floor of DarTolk's job on DOS, for the instruction count of the DOS tests: the upload
// list read as DARTOLK.COM reads it and exactly its output bytes written as it writes them,
// through the same system layer in the same blocks of 2 KiB, with no search for a line's end
// and no lookup of its name. The lines of the workload all have 53 characters, and which of
// them are kept comes from the workload's keep map, one bit a line (bench/generate.py). What
// DARTOLK.COM executes beyond this program is what its search and its lookup cost.
//
//     DOSFLOOR UPLOAD KEEP-MAP OUTPUT
#include <array>
#include <cstddef>
#include <cstring>

#include "system/files.h"
#include "system/output_list.h"

namespace {

constexpr std::size_t LINE_BYTES = 55;  // 53 characters and CR LF
constexpr std::size_t FIELD_BYTES = 57;
constexpr std::size_t BLOCK = 2048;

std::array<char, BLOCK + LINE_BYTES> input;
std::array<char, BLOCK + FIELD_BYTES> output;
std::array<unsigned char, 4096> keep;  // lines 0 to 32767

bool write_all(const char* bytes, std::size_t size) {
  while (size > 0) {
    const std::ptrdiff_t put = write_output_list(bytes, size);
    if (put < 0) {
      return false;
    }
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    return 2;
  }
  const int in = open_input_file(argv[1]);
  const int map = open_input_file(argv[2]);
  if (in < 0 || map < 0 || !open_output_list(argv[3]) || !empty_output_list(in) ||
      read_file_bytes(map, reinterpret_cast<char*>(keep.data()), keep.size()) < 0) {
    return 1;
  }
  std::size_t line = 0;
  std::size_t held = 0;  // bytes of an unfinished line carried to the front of `input`
  std::size_t used = 0;
  for (;;) {
    const std::ptrdiff_t got = read_file_bytes(in, input.data() + held, BLOCK);
    if (got < 0) {
      return 1;
    }
    const std::size_t end = held + static_cast<std::size_t>(got);
    std::size_t at = 0;
    for (; at + LINE_BYTES <= end; at += LINE_BYTES, ++line) {
      if ((keep[line / 8] >> (line % 8) & 1) == 0) {
        continue;
      }
      std::memcpy(output.data() + used, input.data() + at, 53);
      std::memcpy(output.data() + used + 53, "\r\n\r\n", 4);
      used += FIELD_BYTES;
      if (used >= BLOCK) {
        if (!write_all(output.data(), BLOCK)) {
          return 1;
        }
        used -= BLOCK;
        std::memcpy(output.data(), output.data() + BLOCK, used);
      }
    }
    held = end - at;
    std::memmove(input.data(), input.data() + at, held);
    if (got == 0) {
      break;
    }
  }
  return write_all(output.data(), used) && close_output_list() ? 0 : 1;
}
