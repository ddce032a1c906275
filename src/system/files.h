// The inputs on each system: opening and reading a file for bytes exactly as they are
// stored, and telling one file from another. Defined, with streams.h and output_list.h, by
// one source file for each system.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens an existing file for reading; -1 when it cannot.
int open_input_file(const char* name);

// Reads at most `size` bytes: the number read, 0 at the end, -1 on an error. An
// interrupted read is carried on.
std::ptrdiff_t read_file_bytes(int file, char* buffer, std::size_t size);

bool close_file(int file);

// The length of an open file; false, with the error kept for report_system_error, when it
// cannot be had.
bool file_length(int file, std::uint64_t& length);

// Which file an open file is, as far as writing to it could harm another name.
struct file_identity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool device = false;  // a character device such as the null device, which holds no file
};

// Identifies an open file; false when it cannot.
bool identify_file(int file, file_identity& identity);

// Whether writing to `output` would write to the file `input`. A character device such as
// the null device holds no file that writing could harm, so it may be an input and the
// output.
inline bool writes_over(const file_identity& output, const file_identity& input) {
  return input.volume == output.volume && input.index == output.index && !output.device;
}
