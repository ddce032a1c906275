// The fast path for the common line of a DOS text: characters, then CR LF, nothing else
// special, found in one fixed window with vector compares and written as a field with a few
// fixed-size stores. Every other line takes the general reader and writer of text_file.h,
// which define the behaviour; this path gives the same bytes for the lines it takes.
#pragma once

#include <cstddef>

#include "text_file.h"

// The bytes looked at from a line's start: the whole of any line the fast path takes.
constexpr std::size_t LINE_WINDOW = 64;

// The number of characters before the CR LF that ends the next line of `input`, when that
// line is ordinary for pieces of `limit`: the window from its start has arrived, its first
// byte from NUL to CR (LF, CR, NUL, a tab among them) is a CR followed by LF, and the line with its
// LF is one whole piece. 0 otherwise, and for an empty line: the general reader takes those.
std::size_t ordinary_line_length(const text_input& input, std::size_t limit);

// The ordinary line at the start of `input`, and the step past it and its CR LF.
const char* ordinary_line(const text_input& input);
void skip_ordinary_line(text_input& input, std::size_t length);

// Writes what write_text_field writes for the piece of an ordinary line of `length`
// characters (the line and its LF), in a field of `width` < LINE_WINDOW.
void write_ordinary_field(text_output& output, const char* line, std::size_t length,
                          std::size_t width);
