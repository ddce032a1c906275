// The fast path for the common line of a DOS text: characters, then CR LF, nothing else
// special, found in one fixed window with vector compares and written as a field with a few
// fixed-size stores. Every other line takes the general reader and writer of text_file.h,
// which define the behaviour; this path gives the same bytes for the lines it takes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text_file.h"

// The bytes looked at from a line's start: the whole of any line the fast path takes.
constexpr std::size_t LINE_WINDOW = 64;

// What storing one field may touch: the field and the slack of its fixed-size stores.
constexpr std::size_t FIELD_ROOM = 2 * LINE_WINDOW;

// The end of an ordinary line, as bytes without a NUL.
constexpr char CR_LF[] = {'\r', '\n'};

// How a window is searched for its first control character up to Ctrl-Z (LF, CR, NUL, a tab
// and Ctrl-Z among them): sixteen bytes at a time with the vector unit, or a machine word at
// a time, as on a target that has none, where the compiler would take the vectors a byte at
// a time. Both give the same answers; TARGET_SCAN is the one that suits the target.
enum class window_scan { vectors, words };
#if defined(__SSE2__) || defined(__ARM_NEON) || defined(__ALTIVEC__) || defined(__VEC__)
constexpr window_scan TARGET_SCAN = window_scan::vectors;
#else
constexpr window_scan TARGET_SCAN = window_scan::words;
#endif

// The LINE_WINDOW bytes from a line's start, as the scan holds them: read once, searched for
// the line's end and stored as the field, where the target has the registers for it.
// LINE_WINDOW bytes from the line must have been read; bytes after a Ctrl-Z among them are
// not text, and never part of a piece the fast path takes.
template <window_scan>
struct line_window;

using byte_vector = unsigned char __attribute__((vector_size(16)));
using signed_vector = signed char __attribute__((vector_size(16)));
constexpr std::size_t LANES = sizeof(byte_vector);
static_assert(LINE_WINDOW % LANES == 0);

// The lanes of `bytes` that hold a control character up to Ctrl-Z. A byte is one when,
// moved up by 101, it is above 100 as a signed byte: 0 to 26 become 101 to 127, and every
// other byte wraps below. One add and one signed compare, which every vector unit has;
// SSE2 has no unsigned one.
inline byte_vector control_lanes(byte_vector bytes) {
  constexpr unsigned char MOVE = 0x80 - ('\x1a' + 1);
  const auto moved = reinterpret_cast<signed_vector>(bytes + MOVE);
  return reinterpret_cast<byte_vector>(moved > static_cast<signed char>(MOVE - 1));
}

// The first lane of `hit` that is set, or LANES: with SSE2 one instruction gathers a bit of
// every lane; elsewhere the lanes are read as two words from the vector register itself.
inline std::size_t first_lane(byte_vector hit) {
#if defined(__SSE2__)
  const auto bits = static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(hit)));
  return static_cast<std::size_t>(std::countr_zero(bits | 1U << LANES));
#else
  std::uint64_t words[2];
  std::memcpy(words, &hit, sizeof words);
  const auto first_set_byte = [](std::uint64_t word) {
    const int bits = std::endian::native == std::endian::little ? std::countr_zero(word)
                                                                : std::countl_zero(word);
    return static_cast<std::size_t>(static_cast<unsigned>(bits) / 8);
  };
  if (words[0] != 0) {
    return first_set_byte(words[0]);
  }
  return words[1] != 0 ? sizeof words[0] + first_set_byte(words[1]) : LANES;
#endif
}

template <>
struct line_window<window_scan::vectors> {
  static constexpr std::size_t CHUNKS = LINE_WINDOW / LANES;
  byte_vector chunk[CHUNKS];

  // A chunk at a time, so that the compiler keeps each in a register of its own.
  explicit line_window(const char* line) {
    for (std::size_t at = 0; at < CHUNKS; ++at) {
      std::memcpy(&chunk[at], line + at * LANES, LANES);
    }
  }

  // The place of the first control character up to Ctrl-Z, or LINE_WINDOW. A line of a key
  // and a description, and the first piece of a longer one, has none before the last
  // chunk: one test of the least of each lane over the chunks before it passes them by.
  std::size_t first_control_character() const {
    byte_vector least = chunk[0];
    for (std::size_t at = 1; at + 1 < CHUNKS; ++at) {
      least = least < chunk[at] ? least : chunk[at];
    }
    if (first_lane(control_lanes(least)) == LANES) {
      return (CHUNKS - 1) * LANES + first_lane(control_lanes(chunk[CHUNKS - 1]));
    }
    for (std::size_t at = 0; at + 1 < CHUNKS; ++at) {
      const std::size_t lane = first_lane(control_lanes(chunk[at]));
      if (lane < LANES) {
        return at * LANES + lane;
      }
    }
    return LINE_WINDOW;  // not reached: the least byte was in one of them
  }

  void store(char* to) const {
    for (std::size_t at = 0; at < CHUNKS; ++at) {
      std::memcpy(to + at * LANES, &chunk[at], LANES);
    }
  }
};

// The search a machine word at a time, in fast_line.cpp.
std::size_t first_control_character_by_words(const char* line);

template <>
struct line_window<window_scan::words> {
  const char* line;

  explicit line_window(const char* from) : line(from) {}
  std::size_t first_control_character() const { return first_control_character_by_words(line); }
  void store(char* at) const { std::memcpy(at, line, LINE_WINDOW); }
};

using target_window = line_window<TARGET_SCAN>;

// The piece at `line` that the fast path takes, for pieces of `limit`, as the general reader
// would give it, when the line's first control character is at `special`: `characters` of
// text, and the `bytes` it takes from the upload list with its line end; 0 bytes when the
// fast path does not take it. It takes two kinds:
// - a whole line, its characters then CR LF, which is one whole piece with its LF within the
//   window: `bytes` is `characters` + 2;
// - the first piece of a longer line, `limit` - 1 characters with no control character
//   among them: `bytes` is `characters`, and the rest of the line is a piece of its own.
struct fast_piece {
  std::size_t characters;
  std::size_t bytes;
};
inline fast_piece piece_at(const char* line, std::size_t special, std::size_t limit) {
  const std::size_t room = limit < LINE_WINDOW ? limit : LINE_WINDOW;
  const std::size_t most = limit - 1;
  const bool ends_within = special + sizeof CR_LF <= room;
  // The two bytes as one word, which every target compares at once; read at the line's
  // start when they would lie past the window.
  std::uint16_t end = 0;
  std::uint16_t cr_lf = 0;
  std::memcpy(&end, line + (ends_within ? special : 0), sizeof end);
  std::memcpy(&cr_lf, CR_LF, sizeof cr_lf);
  // Chosen without a branch: the kinds of piece follow each other as the lines' lengths do.
  const bool whole = ends_within && end == cr_lf;
  const bool first_piece = special >= most && most <= LINE_WINDOW;
  return {whole ? special : most, whole ? special + sizeof CR_LF : (first_piece ? most : 0)};
}

template <window_scan scan = TARGET_SCAN>
fast_piece next_fast_piece(const char* line, std::size_t limit) {
  return piece_at(line, line_window<scan>(line).first_control_character(), limit);
}

// The line at the start of `input`, as the fast path looks at it.
const char* ordinary_line(const text_input& input);

// Where a piece of `length` characters goes in a field of `width` < LINE_WINDOW, and the
// field's size: a piece shorter than the field keeps its LF inside it (as CR LF),
// right-aligned after blanks, and the field's own CR LF follows; a longer one is cut to the
// field, then CR LF.
struct field_shape {
  std::size_t text_at;  // blanks before it when it is not 0
  std::size_t size;
};
inline field_shape shape_of(std::size_t length, std::size_t width) {
  const bool keeps_line_end = length + 1 <= width;
  return {keeps_line_end ? width - 1 - length : 0, width + keeps_line_end + sizeof CR_LF};
}

// Stores at `field` what write_text_field writes for a piece that the fast path took, with
// its LF when it is a whole line, in the field that `shape` gives for its length, from the
// piece's window; returns the field's end. FIELD_ROOM bytes from `field` may be
// touched. The line's own CR LF is copied with it, and bytes stored past the field are
// overwritten by the next one.
template <window_scan scan>
char* store_ordinary_field(char* field, const line_window<scan>& window, field_shape shape) {
  if (shape.text_at != 0) {  // most lines of a list fill the field and need no blanks
    std::memset(field, ' ', LINE_WINDOW);
  }
  window.store(field + shape.text_at);
  char* const field_end = field + shape.size;
  std::memcpy(field_end - sizeof CR_LF, CR_LF, sizeof CR_LF);
  return field_end;
}
