#include "filter/upload_filter.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "console.h"
#include "private/name_index.h"

void filter_upload_list(text_input& upload, text_output& output) {
  report_extracting();
  std::array<char, UPLOAD_LINE_LIMIT> buffer;
  name_key key;
  while (read_text_piece(buffer.data(), buffer.size(), upload) != 0) {
    // The piece ends at its first NUL for the lookup and the output line alike.
    const std::string_view piece(buffer.data());
    key.fill('\0');
    std::copy_n(piece.begin(), std::min(piece.size(), KEY_LENGTH), key.begin());
    if (const name_key* found = find_private_name(key)) {
      report_extracted(found->data());
    } else {
      write_text_field(output, piece, OUTPUT_WIDTH);
    }
  }
}
