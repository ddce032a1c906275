#include "fast_line.h"

#include <bit>
#include <cstdint>
#include <cstring>

// A byte is at most Ctrl-Z when neither it nor its low seven bits moved up by 101 reach
// 128; the low bits cannot carry into the next byte, so each byte's answer is its own, in
// either byte order.
std::size_t first_control_character_by_words(const char* line) {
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

const char* ordinary_line(const text_input& input) { return input.block.data() + input.start; }
