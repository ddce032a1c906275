#include "filter/upload_filter.h"

#include <algorithm>
#include <string_view>

#include "console.h"
#include "private/name_index.h"

void filter_upload_list(text_input& upload, text_output& output) {
  report_extracting();
  name_key key;
  while (const auto piece = read_text_piece(UPLOAD_LINE_LIMIT, upload)) {
    key.fill('\0');
    std::copy_n(piece->begin(), std::min(piece->size(), KEY_LENGTH), key.begin());
    if (const name_key* found = find_private_name(key)) {
      report_extracted(found->data());
    } else {
      write_text_field(output, *piece, OUTPUT_WIDTH);
    }
  }
}
