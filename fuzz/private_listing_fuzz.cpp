// Reads any bytes as a private listing and holds the stored keys to the plain statement
// of the entry-line rule.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "memory_file.h"
#include "private/listing.h"
#include "quiet_console.h"
#include "reference.h"
#include "system/files.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A listing of more pieces ends the process, as it should: nothing to compare then.
  if (reference_pieces(bytes, PRIVATE_LINE_LIMIT).size() > MAX_PRIVATE_LINES) {
    return 0;
  }
  static memory_file file;
  static auto input = std::make_unique<text_input>();
  if (!open_text_input(*input, file.hold(data, size))) {
    std::abort();
  }
  const std::vector<std::string> expected = reference_keys(bytes);
  const std::size_t count = load_private_listing(*input);
  if (count != expected.size()) {
    std::abort();
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (private_table[i].data() != expected[i] || private_table[i][KEY_LENGTH] != '\0') {
      std::abort();
    }
  }
  close_file(input->fd);
  return 0;
}
