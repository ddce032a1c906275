#include "filter/upload_filter.h"

#include <algorithm>
#include <string_view>

#include "console.h"
#include "fast_line.h"
#include "private/name_index.h"

static_assert(UPLOAD_LINE_LIMIT <= LINE_WINDOW && OUTPUT_WIDTH < LINE_WINDOW);

namespace {

// The stored key that `text` begins with, if any: its first KEY_LENGTH characters, or all
// of a shorter text, are the key sought.
const name_key* private_name_of(std::string_view text) {
  name_key key{};
  std::copy_n(text.begin(), std::min(text.size(), KEY_LENGTH), key.begin());
  return find_private_name(key);
}

// An ordinary line of at least a key's length: its key lies wholly before its CR LF.
bool filter_ordinary_line(text_input& upload, text_output& output) {
  const std::size_t length = ordinary_line_length(upload, UPLOAD_LINE_LIMIT);
  if (length < KEY_LENGTH) {
    return false;
  }
  const char* const line = ordinary_line(upload);
  if (const name_key* found = private_name_of({line, KEY_LENGTH})) {
    report_extracted(found->data());
  } else {
    write_ordinary_field(output, line, length, OUTPUT_WIDTH);
  }
  skip_ordinary_line(upload, length);
  return true;
}

}  // namespace

void filter_upload_list(text_input& upload, text_output& output) {
  report_extracting();
  for (;;) {
    if (filter_ordinary_line(upload, output)) {
      continue;
    }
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
