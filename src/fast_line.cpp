#include "fast_line.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

constexpr char CR_LF[] = {'\r', '\n'};  // a DOS line end, as bytes without a NUL

// Sixteen bytes compared at once; the compilers map this to the target's vector unit, or to
// plain words where it has none.
using byte_vector = unsigned char __attribute__((vector_size(16)));
constexpr std::size_t LANES = sizeof(byte_vector);
static_assert(LINE_WINDOW % LANES == 0);

bool any_lane(byte_vector hit) {
  std::uint64_t halves[2];
  std::memcpy(halves, &hit, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The first byte of `word` in memory order that is not 0.
std::size_t first_set_byte(std::uint64_t word) {
  const int bits =
      std::endian::native == std::endian::little ? std::countr_zero(word) : std::countl_zero(word);
  return static_cast<std::size_t>(bits) / 8;
}

// The position of the first control character up to CR (LF, CR and NUL among them) in the
// window from `line`, or LINE_WINDOW. One compare a lane finds them all; a line whose first
// one is not the CR of a CR LF goes to the general reader. The lanes that hit are then
// read as words, eight at a time.
std::size_t first_special(const char* line) {
  byte_vector hits[LINE_WINDOW / LANES];
  for (std::size_t chunk = 0; chunk < LINE_WINDOW / LANES; ++chunk) {
    byte_vector bytes;
    std::memcpy(&bytes, line + chunk * LANES, LANES);
    hits[chunk] = reinterpret_cast<byte_vector>(bytes <= '\r');
  }
  std::uint64_t words[LINE_WINDOW / sizeof(std::uint64_t)];
  std::memcpy(words, hits, sizeof words);
  // A line of a key and a description has its line end in the last chunk: one test
  // passes over the chunks before it.
  byte_vector early = hits[0];
  for (std::size_t chunk = 1; chunk + 1 < std::size(hits); ++chunk) {
    early |= hits[chunk];
  }
  std::size_t word = any_lane(early) ? 0 : (std::size(hits) - 1) * LANES / sizeof(std::uint64_t);
  for (; word < std::size(words); ++word) {
    if (words[word] != 0) {
      return word * sizeof(std::uint64_t) + first_set_byte(words[word]);
    }
  }
  return LINE_WINDOW;
}

}  // namespace

std::size_t ordinary_line_length(const text_input& input, std::size_t limit) {
  if (input.end - input.start < LINE_WINDOW) {
    return 0;
  }
  const char* const line = ordinary_line(input);
  const std::size_t length = first_special(line);
  // The CR LF must lie inside the window as well as within the limit.
  const bool ordinary = length + sizeof CR_LF <= std::min(limit, LINE_WINDOW) &&
                        std::memcmp(line + length, CR_LF, sizeof CR_LF) == 0;
  return ordinary ? length : 0;
}

const char* ordinary_line(const text_input& input) { return input.block.data() + input.start; }

void skip_ordinary_line(text_input& input, std::size_t length) { input.start += length + 2; }

// A piece shorter than the field keeps its LF inside it (as CR LF) and the field's own
// CR LF follows; a longer one is cut to the field. The line's own CR LF is copied with it,
// and bytes stored past the field are overwritten by the next one.
void write_ordinary_field(text_output& output, const char* line, std::size_t length,
                          std::size_t width) {
  char* const field = reserve_output(output, 2 * LINE_WINDOW);
  if (length + 1 <= width) {
    if (length + 1 < width) {  // most lines of a list fill the field and need no blanks
      std::memset(field, ' ', LINE_WINDOW);
    }
    std::memcpy(field + width - 1 - length, line, LINE_WINDOW);
    std::memcpy(field + width + 1, CR_LF, sizeof CR_LF);
    output.used += width + 3;
  } else {
    std::memcpy(field, line, LINE_WINDOW);
    std::memcpy(field + width, CR_LF, sizeof CR_LF);
    output.used += width + 2;
  }
}
