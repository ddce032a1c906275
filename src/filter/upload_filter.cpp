#include "filter/upload_filter.h"

#include <algorithm>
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

// Filters ordinary lines of at least a key's length (the key lies wholly before the line's
// CR LF) one after another, in place in the two blocks, until a line needs the general
// reader. The positions are kept in local variables for the compiler to hold in registers.
void filter_ordinary_lines(text_input& upload, text_output& output) {
  const char* line = ordinary_line(upload);
  const char* const lines_end = upload.block.data() + upload.end;
  char* field = output.block.data() + output.used;
  const char* const room_end = output.block.data() + output.block.size() - FIELD_ROOM;
  while (static_cast<std::size_t>(lines_end - line) >= LINE_WINDOW) {
    const std::size_t length = ordinary_line_length(line, UPLOAD_LINE_LIMIT);
    if (length < KEY_LENGTH) {
      break;
    }
    if (find_private_name(line) != nullptr) {
      report_extracted({line, KEY_LENGTH});  // the line begins with the name found
    } else {
      if (field > room_end) {
        output.used = static_cast<std::size_t>(field - output.block.data());
        field = reserve_output(output, FIELD_ROOM);
      }
      field = store_ordinary_field(field, line, length, OUTPUT_WIDTH);
    }
    line += length + 2;
  }
  upload.start = static_cast<std::size_t>(line - upload.block.data());
  output.used = static_cast<std::size_t>(field - output.block.data());
}

}  // namespace

void filter_upload_list(text_input& upload, text_output& output) {
  report_extracting();
  for (;;) {
    filter_ordinary_lines(upload, output);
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
