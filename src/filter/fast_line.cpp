#include "fast_line.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// Sixteen bytes compared at once; the compilers map this to the target's vector unit, or to
// plain words where it has none.
using byte_vector = unsigned char __attribute__((vector_size(16)));
using signed_vector = signed char __attribute__((vector_size(16)));
constexpr std::size_t LANES = sizeof(byte_vector);
static_assert(LINE_WINDOW % LANES == 0);

// The lanes of a vector as two words, taken from the vector register itself.
struct lane_words {
  std::uint64_t first;
  std::uint64_t second;
};

lane_words words_of(byte_vector hit) {
  lane_words words;
  std::memcpy(&words, &hit, sizeof words);
  return words;
}

// The first byte of `word` in memory order that is not 0.
std::size_t first_set_byte(std::uint64_t word) {
  const int bits =
      std::endian::native == std::endian::little ? std::countr_zero(word) : std::countl_zero(word);
  return static_cast<unsigned>(bits) / 8;
}

// The first lane of `hit` that is set, or LANES.
std::size_t first_lane(byte_vector hit) {
  const lane_words words = words_of(hit);
  if (words.first != 0) {
    return first_set_byte(words.first);
  }
  return words.second != 0 ? sizeof(std::uint64_t) + first_set_byte(words.second) : LANES;
}

// The position of the first control character up to Ctrl-Z (LF, CR, NUL and Ctrl-Z among
// them) in the window from `line`, or LINE_WINDOW. One compare a lane finds them all; a line
// whose first one is not the CR of a CR LF goes to the general reader, which alone ends the
// text at a Ctrl-Z.
std::size_t first_special_by_vectors(const char* line) {
  constexpr std::size_t CHUNKS = LINE_WINDOW / LANES;
  // A byte is at most Ctrl-Z when, moved up by 101, it is above 100 as a signed byte: 0 to
  // 26 become 101 to 127, and every other byte wraps below. One add and one signed compare,
  // which every vector unit has; SSE2 has no unsigned one.
  constexpr unsigned char MOVE = 0x80 - ('\x1a' + 1);
  byte_vector hits[CHUNKS];
  for (std::size_t chunk = 0; chunk < CHUNKS; ++chunk) {
    byte_vector bytes;
    std::memcpy(&bytes, line + chunk * LANES, LANES);
    const auto moved = reinterpret_cast<signed_vector>(bytes + MOVE);
    hits[chunk] = reinterpret_cast<byte_vector>(moved > static_cast<signed char>(MOVE - 1));
  }
  // A line of a key and a description has its line end in the last chunk: one test
  // passes over the chunks before it.
  byte_vector early = hits[0];
  for (std::size_t chunk = 1; chunk + 1 < CHUNKS; ++chunk) {
    early |= hits[chunk];
  }
  const lane_words any = words_of(early);
  if ((any.first | any.second) == 0) {
    return (CHUNKS - 1) * LANES + first_lane(hits[CHUNKS - 1]);  // LINE_WINDOW when none
  }
  for (std::size_t chunk = 0; chunk < CHUNKS; ++chunk) {
    const std::size_t lane = first_lane(hits[chunk]);
    if (lane < LANES) {
      return chunk * LANES + lane;
    }
  }
  return LINE_WINDOW;
}

// The same a machine word at a time, for a target with no vector unit, where the compiler
// would take the vectors above a byte at a time. A byte is at most Ctrl-Z when neither it
// nor its low seven bits moved up by 101 reach 128; the low bits cannot carry into the
// next byte, so each byte's answer is its own, in either byte order.
std::size_t first_special_by_words(const char* line) {
  using word = std::uintptr_t;
  constexpr word ONES = ~word{0} / 0xff;
  for (std::size_t at = 0; at < LINE_WINDOW; at += sizeof(word)) {
    word bytes;
    std::memcpy(&bytes, line + at, sizeof bytes);
    const word hits = ~(((bytes & ONES * 0x7f) + ONES * 101) | bytes) & ONES * 0x80;
    if (hits != 0) {
      const int bits = std::endian::native == std::endian::little ? std::countr_zero(hits)
                                                                  : std::countl_zero(hits);
      return at + static_cast<unsigned>(bits) / 8;
    }
  }
  return LINE_WINDOW;
}

// Whether the target has a vector unit that the compiler uses for the vectors above.
#if defined(__SSE2__) || defined(__ARM_NEON) || defined(__ALTIVEC__) || defined(__VEC__)
constexpr window_scan TARGET_SCAN = window_scan::vectors;
#else
constexpr window_scan TARGET_SCAN = window_scan::words;
#endif

}  // namespace

std::size_t first_control_character(const char* line, window_scan scan) {
  return scan == window_scan::vectors ? first_special_by_vectors(line)
                                      : first_special_by_words(line);
}

std::size_t first_control_character(const char* line) {
  if constexpr (TARGET_SCAN == window_scan::vectors) {
    return first_special_by_vectors(line);
  } else {
    return first_special_by_words(line);
  }
}

const char* ordinary_line(const text_input& input) { return input.block.data() + input.start; }

// A piece shorter than the field keeps its LF inside it (as CR LF) and the field's own
// CR LF follows; a longer one is cut to the field. The line's own CR LF is copied with it,
// and bytes stored past the field are overwritten by the next one.
char* store_ordinary_field(char* field, const char* line, std::size_t length, std::size_t width) {
  if (length + 1 > width) {
    std::memcpy(field, line, LINE_WINDOW);
    std::memcpy(field + width, CR_LF, sizeof CR_LF);
    return field + width + sizeof CR_LF;
  }
  if (length + 1 < width) {  // most lines of a list fill the field and need no blanks
    std::memset(field, ' ', LINE_WINDOW);
  }
  std::memcpy(field + width - 1 - length, line, LINE_WINDOW);
  std::memcpy(field + width + 1, CR_LF, sizeof CR_LF);
  return field + width + 1 + sizeof CR_LF;
}
