// How the fuzz targets read an input, for the targets and the replay's generator alike.
//
// How the pipeline target splits one input into a private listing and an upload list. The
// listing ends at the first backslash that is followed by another character, which is
// dropped with it; a doubled backslash stands for one backslash of the listing. The upload
// list is the rest. libFuzzer's FuzzedDataProvider splits a string off the same way, so the
// corpus suits both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

inline std::pair<std::string, std::string> split_fuzz_input(const std::uint8_t* data,
                                                            std::size_t size) {
  std::string listing;
  std::size_t at = 0;
  while (at < size) {
    char next = static_cast<char>(data[at++]);
    if (next == '\\' && at < size) {
      next = static_cast<char>(data[at++]);
      if (next != '\\') {
        break;
      }
    }
    listing += next;
  }
  return {listing, std::string(reinterpret_cast<const char*>(data) + at, size - at)};
}

// How the text_piece target reads its first byte: the piece limit, one of the program's two
// or any from 2 to 150, and whether the fast path takes the ordinary lines.
inline std::size_t piece_limit_of(std::uint8_t choice) {
  return choice < 128 ? (choice % 2 == 0 ? 60U : 150U) : 2U + choice % 149U;
}
inline bool fast_path_of(std::uint8_t choice) { return (choice & 64) != 0; }
