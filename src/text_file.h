// DOS text files, read and written as bytes by the program's own rules on every host:
// CR LF reads as LF, Ctrl-Z ends the text, and every LF is written as CR LF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Bytes asked of one read of an input, and written out at once to the output. The fuzz
// targets are built with small blocks, so that short inputs cross block boundaries too.
#ifdef DARTOLK_TEXT_BLOCK_SIZE
constexpr std::size_t TEXT_BLOCK_SIZE = DARTOLK_TEXT_BLOCK_SIZE;
constexpr std::size_t OUTPUT_BLOCK_SIZE = DARTOLK_TEXT_BLOCK_SIZE;
#else
constexpr std::size_t TEXT_BLOCK_SIZE = std::size_t{64} * 1024;
constexpr std::size_t OUTPUT_BLOCK_SIZE = std::size_t{256} * 1024;
#endif
// A block holds a whole piece of either limit with the byte after it, and a whole field.
static_assert(TEXT_BLOCK_SIZE >= 256 && OUTPUT_BLOCK_SIZE >= 256);

// The output is written in whole blocks, so that every write but the last starts and ends
// on a block boundary of the file: writes that end inside a page of the file cost the
// system more. The block is as small as costs no more on large lists, which spares the
// first touch of a small list's pages, and on tmpfs it stays in the processor's cache
// (measured in bench/HISTORY.md). What is stored past a block's end waits in this room for
// the next block.
constexpr std::size_t OUTPUT_OVERFLOW = 256;

struct text_input {
  int fd = -1;
  const char* name = nullptr;  // as given on the command line, for the read-failure message
  std::size_t start = 0;       // first byte of `block` not yet delivered
  std::size_t end = 0;         // end of the bytes read into `block`
  bool exhausted = false;      // the file ended or a Ctrl-Z was seen: nothing more is read
  std::array<char, TEXT_BLOCK_SIZE> block;
};

// Opens an existing file for reading; false when it cannot be opened.
bool open_text_input(text_input& input, const char* name);

// Reads the next line piece: at most limit - 1 characters, ending with LF when the line
// ended within them. Returns the piece as every later step sees it, a string that ends at
// its first NUL, valid until the next read; nullopt once the input is exhausted. The piece
// is returned as soon as its bytes have arrived; only a CR as the last byte so far waits
// for the next one, which tells whether it starts a CR LF pair. A read error ends the run.
std::optional<std::string_view> read_text_piece(std::size_t limit, text_input& input);

// The buffer of the output list, which the system layer keeps as the one file a run writes.
struct text_output {
  const char* name = nullptr;  // as given on the command line, for the write-failure message
  std::size_t used = 0;
  std::array<char, OUTPUT_BLOCK_SIZE + OUTPUT_OVERFLOW> block;
};

// Opens the output list for writing as it is, or creates it; false when it cannot. What it
// holds stays until empty_output_list, so that the caller can check first which file was
// opened.
bool open_text_output(text_output& output, const char* name);

// Writes what printf's "%*.*s\n" writes for `text` with `width`: its first `width`
// characters at most, right-aligned in a field of `width`, then a newline. As in a line
// piece, an LF can only be the last character of `text`. `width` + 3 is at most
// OUTPUT_OVERFLOW.
void write_text_field(text_output& output, std::string_view text, std::size_t width);

// Makes room for `size` bytes, at most OUTPUT_OVERFLOW, after those buffered, writing out a
// whole block first once one is full; returns where they go. The caller adds what it stored
// to `used`.
char* reserve_output(text_output& output, std::size_t size);

// Writes out what is buffered and closes the file; a failure to write ends the run.
void close_text_output(text_output& output);
