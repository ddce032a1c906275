// How the DOS build writes its standard streams: as a DOS C runtime's text mode does, each
// LF as CR LF, since a DOS console moves down at a bare LF without returning to the first
// column. Apart from the system layer, so that the tests can hold it to its buffer.
#pragma once

#include <cstddef>

// Puts as much of `text` into `out`, which has room for `room` bytes, as fits whole, each LF
// as CR LF; sets `used` to the bytes put, and returns how many of `text` they hold.
inline std::size_t to_text_mode(const char* text, std::size_t size, char* out, std::size_t room,
                                std::size_t& used) {
  used = 0;
  std::size_t taken = 0;
  for (; taken < size; ++taken) {
    const bool line_end = text[taken] == '\n';
    if (used + (line_end ? 2 : 1) > room) {
      break;
    }
    if (line_end) {
      out[used++] = '\r';
    }
    out[used++] = text[taken];
  }
  return taken;
}
