#include "filter/upload_filter.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "console.h"
#include "fast_line.h"
#include "private/name_index.h"

static_assert(UPLOAD_LINE_LIMIT <= LINE_WINDOW && OUTPUT_WIDTH < LINE_WINDOW);
static_assert(FIELD_ROOM <= OUTPUT_OVERFLOW);

namespace {

// The stored key that `text` begins with, if any: its first KEY_LENGTH characters, or all
// of a shorter text, are the key sought.
const name_key* private_name_of(std::string_view text) {
  name_key key{};
  std::copy_n(text.begin(), std::min(text.size(), KEY_LENGTH), key.begin());
  return find_private_name(key);
}

// The pieces of one pass that are left out, reported together at its end and before any
// output is written out: so the report says the same in the same order, and on a terminal
// every name is out before whatever follows its line. There is room for every piece of a
// key's length that a block of the upload list holds.
std::array<const char*, TEXT_BLOCK_SIZE / KEY_LENGTH + 1> left_out;

void report_left_out(std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) {
    report_extracted({left_out[j], KEY_LENGTH});  // the line begins with the name
  }
}

// Filters the pieces that the fast path takes one after another, in place in the two blocks,
// until a piece needs the general reader. The positions are kept in local variables for the
// compiler to hold in registers. Every piece is both stored and listed as left out, and only
// the end of the output or the count of the list moves on past it: which lines are private
// follows no pattern, and a branch on it would be mispredicted at one line in ten. A piece
// of fewer characters than a key is never private: its key holds a NUL, and no stored key
// does, as an entry line is longer than a key and holds no NUL before its date.
void filter_fast_pieces(text_input& upload, text_output& output) {
  if (upload.end - upload.start < LINE_WINDOW) {
    return;
  }
  const char* line = ordinary_line(upload);
  const char* const last_window = upload.block.data() + upload.end - LINE_WINDOW;
  char* field = output.block.data() + output.used;
  const char* const room_end = output.block.data() + output.block.size() - FIELD_ROOM;
  std::size_t left_count = 0;
  // Stores the piece at `line` from its window in a field of `shape`, and lists it as left
  // out; `keyed` when it has a key's characters or more.
  const auto take = [&](const target_window& window, field_shape shape, std::size_t keyed) {
    if (field > room_end) [[unlikely]] {
      report_left_out(left_count);
      left_count = 0;
      output.used = static_cast<std::size_t>(field - output.block.data());
      field = reserve_output(output, FIELD_ROOM);
    }
    const std::size_t left = keyed & holds_private_name(line);
    const auto stored =
        static_cast<std::size_t>(store_ordinary_field(field, window, shape) - field);
    field += stored & (left - 1);  // all of it for a kept piece, none for one left out
    left_out[left_count] = line;
    left_count += left;
  };
  std::size_t last_bytes = 0;
  while (line <= last_window) {
    const target_window window(line);
    const fast_piece piece = piece_at(line, window.first_control_character(), UPLOAD_LINE_LIMIT);
    if (piece.bytes == 0) [[unlikely]] {
      break;
    }
    const field_shape shape = shape_of(piece.characters, OUTPUT_WIDTH);
    const std::size_t keyed = piece.characters >= KEY_LENGTH;
    take(window, shape, keyed);
    line += piece.bytes;
    if (TARGET_SCAN != window_scan::vectors || piece.bytes != last_bytes) {
      last_bytes = piece.bytes;
      continue;
    }
    // Two pieces alike, as most lines of many lists are: the pieces after them are taken
    // while they are alike too, each window read from where such a piece ends and stored
    // as such a piece is, before its own end is found. Each piece's place would otherwise
    // wait for the search of the one before, and its field's for that search too.
    while (line <= last_window) {
      const target_window next(line);
      if (piece_at(line, next.first_control_character(), UPLOAD_LINE_LIMIT).bytes != piece.bytes) {
        break;
      }
      take(next, shape, keyed);
      line += piece.bytes;
    }
  }
  report_left_out(left_count);
  upload.start = static_cast<std::size_t>(line - upload.block.data());
  output.used = static_cast<std::size_t>(field - output.block.data());
}

}  // namespace

void filter_upload_list(text_input& upload, text_output& output) {
  report_extracting();
  for (;;) {
    filter_fast_pieces(upload, output);
    const auto piece = read_text_piece(UPLOAD_LINE_LIMIT, upload);
    if (!piece) {
      break;
    }
    if (const name_key* found = private_name_of(*piece)) {
      report_extracted(found->data());
    } else {
      write_text_field(output, *piece, OUTPUT_WIDTH);
    }
  }
}
