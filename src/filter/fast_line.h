// The fast path for the common line of a DOS text: characters, then CR LF, nothing else
// special, found in one fixed window with vector compares and written as a field with a few
// fixed-size stores. Every other line takes the general reader and writer of text_file.h,
// which define the behaviour; this path gives the same bytes for the lines it takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text_file.h"

// The bytes looked at from a line's start: the whole of any line the fast path takes.
constexpr std::size_t LINE_WINDOW = 64;

// What storing one field may touch: the field and the slack of its fixed-size stores.
constexpr std::size_t FIELD_ROOM = 2 * LINE_WINDOW;

// The end of an ordinary line, as bytes without a NUL.
constexpr char CR_LF[] = {'\r', '\n'};

// The place of the first control character up to Ctrl-Z (LF, CR, NUL, a tab and Ctrl-Z among
// them) in the window from `line`, or LINE_WINDOW: by the search of the window that suits
// the target, or by the one that `scan` names, with the vector unit or a machine word at a
// time, as on a target that has none. Both give the same answers.
enum class window_scan { vectors, words };
std::size_t first_control_character(const char* line);
std::size_t first_control_character(const char* line, window_scan scan);

// The piece at `line` that the fast path takes, for pieces of `limit`, as the general reader
// would give it, when the line's first control character is at `special`: `characters` of
// text, and the `bytes` it takes from the upload list with its line end; 0 bytes when the
// fast path does not take it. It takes two kinds:
// - a whole line, its characters then CR LF, which is one whole piece with its LF within the
//   window: `bytes` is `characters` + 2;
// - the first piece of a longer line, `limit` - 1 characters with no control character
//   among them: `bytes` is `characters`, and the rest of the line is a piece of its own.
// LINE_WINDOW bytes from `line` must have been read; bytes after a Ctrl-Z among them are not
// text, and never part of a piece the fast path takes.
struct fast_piece {
  std::size_t characters;
  std::size_t bytes;
};
inline fast_piece piece_at(const char* line, std::size_t special, std::size_t limit) {
  if (special + sizeof CR_LF <= (limit < LINE_WINDOW ? limit : LINE_WINDOW)) {
    // The two bytes as one word, which every target compares at once.
    std::uint16_t end = 0;
    std::uint16_t cr_lf = 0;
    std::memcpy(&end, line + special, sizeof end);
    std::memcpy(&cr_lf, CR_LF, sizeof cr_lf);
    return {special, end == cr_lf ? special + sizeof CR_LF : 0};
  }
  const std::size_t most = limit - 1;
  return {most, special >= most && most <= LINE_WINDOW ? most : 0};
}

inline fast_piece next_fast_piece(const char* line, std::size_t limit) {
  return piece_at(line, first_control_character(line), limit);
}

inline fast_piece next_fast_piece(const char* line, std::size_t limit, window_scan scan) {
  return piece_at(line, first_control_character(line, scan), limit);
}

// The line at the start of `input`, as the fast path looks at it.
const char* ordinary_line(const text_input& input);

// Stores at `field` what write_text_field writes for a piece that the fast path took, of
// `length` characters, with its LF when it is a whole line, in a field of `width` <
// LINE_WINDOW; returns the field's end. FIELD_ROOM bytes from `field` may be touched.
char* store_ordinary_field(char* field, const char* line, std::size_t length, std::size_t width);
