// Runs the whole filter in memory on any listing and upload list, and checks what must
// hold of every output list: well-formed 54-character fields, nothing of a Ctrl-Z on, no
// private entry, and the bytes of the plain statement of the rules.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "filter/upload_filter.h"
#include "fuzz_input.h"
#include "memory_file.h"
#include "private/listing.h"
#include "private/name_index.h"
#include "quiet_console.h"
#include "reference.h"
#include "system/files.h"
#include "system/output_list.h"

namespace {

// Every field is 54 characters and a newline once CR LF is read back as LF, with an LF
// inside only in its last place, and no NUL or Ctrl-Z anywhere.
void check_fields(const std::string& output) {
  if (output.find('\0') != std::string::npos || output.find('\x1a') != std::string::npos) {
    std::abort();
  }
  const std::string text = reference_characters(output);
  if (text.size() % 55 != 0) {
    std::abort();
  }
  for (std::size_t at = 0; at < text.size(); at += 55) {
    const std::string_view field(text.data() + at, 55);
    if (field[54] != '\n' || field.substr(0, 53).find('\n') != std::string_view::npos) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [listing, upload] = split_fuzz_input(data, size);
  if (reference_pieces(listing, PRIVATE_LINE_LIMIT).size() > MAX_PRIVATE_LINES) {
    return 0;
  }
  static memory_file listing_file;
  static memory_file upload_file;
  static memory_file output_file;
  static auto listing_input = std::make_unique<text_input>();
  static auto upload_input = std::make_unique<text_input>();
  static auto output = std::make_unique<text_output>();
  const auto bytes = [](const std::string& text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
  };
  if (!open_text_input(*listing_input, listing_file.hold(bytes(listing), listing.size())) ||
      !open_text_input(*upload_input, upload_file.hold(bytes(upload), upload.size())) ||
      !open_text_output(*output, output_file.name()) || !empty_output_list(-1)) {
    std::abort();
  }
  build_name_index(load_private_listing(*listing_input));
  filter_upload_list(*upload_input, *output);
  close_text_output(*output);
  close_file(listing_input->fd);
  close_file(upload_input->fd);

  const std::string written = output_file.contents();
  check_fields(written);
  if (written != reference_output(listing, upload)) {
    std::abort();
  }
  return 0;
}
