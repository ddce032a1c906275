// Reads any bytes as a DOS text in pieces, and holds every piece to the plain statement of
// the rules. Besides the program's two limits, every limit from 2 to 150 is tried: the
// more piece lengths, the more ways a piece meets the end of a disk block. Half the inputs
// take the fast path for every piece it takes, as the filter does, and the general reader
// for the rest, so that both are held to the same statement.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "filter/fast_line.h"
#include "fuzz_input.h"
#include "memory_file.h"
#include "reference.h"
#include "system/files.h"
#include "text_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

namespace {

// The piece at the start of `input` that the fast path takes, as the upload filter asks for
// it: none (0 bytes) when its window has not all arrived.
fast_piece next_piece_of(const text_input& input, std::size_t limit) {
  return input.end - input.start < LINE_WINDOW ? fast_piece{0, 0}
                                               : next_fast_piece(ordinary_line(input), limit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte chooses the limit and the path, the rest is the file.
  const std::size_t limit = piece_limit_of(data[0]);
  const bool fast = fast_path_of(data[0]);
  static memory_file file;
  static auto input = std::make_unique<text_input>();
  if (!open_text_input(*input, file.hold(data + 1, size - 1))) {
    std::abort();
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::string> expected = reference_pieces(bytes, limit);
  std::size_t count = 0;
  for (;;) {
    if (const fast_piece taken = fast ? next_piece_of(*input, limit) : fast_piece{0, 0};
        taken.bytes > 0) {
      const bool whole_line = taken.bytes > taken.characters;
      const std::string piece =
          std::string(ordinary_line(*input), taken.characters) + (whole_line ? "\n" : "");
      if (count >= expected.size() || piece != expected[count]) {
        std::abort();
      }
      input->start += taken.bytes;  // as the upload filter steps past it
      ++count;
      continue;
    }
    const auto piece = read_text_piece(limit, *input);
    if (!piece) {
      break;
    }
    if (piece->size() >= limit || piece->find('\x1a') != std::string_view::npos ||
        piece->find('\0') != std::string_view::npos || piece->find('\n') < piece->size() - 1 ||
        count >= expected.size() || *piece != expected[count]) {
      std::abort();
    }
    ++count;
  }
  if (count != expected.size() || read_text_piece(limit, *input)) {
    std::abort();
  }
  close_file(input->fd);
  return 0;
}
