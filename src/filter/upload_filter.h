// The upload list filter: copies the upload list to the output list without the lines
// that name a private file.
#pragma once

#include <cstddef>

#include "text_file.h"

constexpr std::size_t UPLOAD_LINE_LIMIT = 60;
constexpr std::size_t OUTPUT_WIDTH = 54;

// Writes every upload piece whose first KEY_LENGTH characters are not a private name to
// `output` as a field of OUTPUT_WIDTH characters, and reports every piece left out.
void filter_upload_list(text_input& upload, text_output& output);
