#include "text_file.h"

#include <algorithm>
#include <cstring>

#include "failure.h"
#include "system/files.h"
#include "system/output_list.h"

namespace {

constexpr char CTRL_Z = '\x1a';

// Reads what the file gives next into the free end of the block, first moving the bytes
// not yet delivered to its start. Sets `exhausted` at the end of the file. It is called only
// once every byte not yet delivered has been looked at for a Ctrl-Z.
void read_more(text_input& input) {
  std::memmove(input.block.data(), input.block.data() + input.start, input.end - input.start);
  input.end -= input.start;
  input.start = 0;
  char* const fresh = input.block.data() + input.end;
  const std::ptrdiff_t got = read_file_bytes(input.fd, fresh, input.block.size() - input.end);
  if (got < 0) {
    fail_with_file("%s couldn't read file: %s\n", input.name);
  }
  input.end += static_cast<std::size_t>(got);
  input.exhausted = got == 0;
}

// Nothing from a Ctrl-Z on is text: when one is among the `size` bytes from the start, the
// block ends there and the file is not read again.
bool end_at_ctrl_z(text_input& input, std::size_t size) {
  const char* const raw = input.block.data() + input.start;
  const void* const stop = std::memchr(raw, CTRL_Z, size);
  if (stop == nullptr) {
    return false;
  }
  input.end = input.start + static_cast<std::size_t>(static_cast<const char*>(stop) - raw);
  input.exhausted = true;
  return true;
}

void write_bytes(text_output& output, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const std::ptrdiff_t put = write_output_list(output.block.data() + done, size - done);
    if (put < 0) {
      fail_with_file("%s couldn't write file: %s\n", output.name);
    }
    done += static_cast<std::size_t>(put);
  }
}

// Writes out the first whole block and moves what follows it to the start.
void write_whole_block(text_output& output) {
  write_bytes(output, OUTPUT_BLOCK_SIZE);
  output.used -= OUTPUT_BLOCK_SIZE;
  std::memmove(output.block.data(), output.block.data() + OUTPUT_BLOCK_SIZE, output.used);
}

}  // namespace

bool open_text_input(text_input& input, const char* name) {
  input.fd = open_input_file(name);
  input.name = name;
  input.start = input.end = 0;
  input.exhausted = false;
  return input.fd >= 0;
}

std::optional<std::string_view> read_text_piece(std::size_t limit, text_input& input) {
  const std::size_t most = limit - 1;
  for (;;) {
    char* const raw = input.block.data() + input.start;
    const std::size_t available = input.end - input.start;
    // A LF one byte beyond the piece still ends it when a CR in its last place pairs with it.
    const std::size_t looked_at = std::min(available, most + 1);
    if (end_at_ctrl_z(input, looked_at)) {
      continue;
    }
    std::size_t count = 0;  // characters in the piece
    std::size_t used = 0;   // bytes taken from the block
    if (const void* lf = std::memchr(raw, '\n', looked_at)) {
      const auto at = static_cast<std::size_t>(static_cast<const char*>(lf) - raw);
      if (at > 0 && raw[at - 1] == '\r') {
        raw[at - 1] = '\n';  // CR LF is one LF character
        count = at;
        used = at + 1;
      } else {
        count = used = std::min(at + 1, most);
      }
    } else if (available > most || (available == most && raw[most - 1] != '\r') ||
               input.exhausted) {
      if (available == 0) {
        return std::nullopt;
      }
      count = used = std::min(available, most);
    } else {
      read_more(input);
      continue;
    }
    input.start += used;
    const void* const nul = std::memchr(raw, '\0', count);
    return std::string_view(
        raw, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - raw) : count);
  }
}

bool open_text_output(text_output& output, const char* name) {
  output.name = name;
  output.used = 0;
  return open_output_list(name);
}

void write_text_field(text_output& output, std::string_view text, std::size_t width) {
  text.remove_suffix(text.size() - std::min(text.size(), width));
  const bool ends_line = !text.empty() && text.back() == '\n';
  if (ends_line) {
    text.remove_suffix(1);
  }
  char* const first = reserve_output(output, width + 3);
  char* out = std::fill_n(first, width - text.size() - (ends_line ? 1 : 0), ' ');
  out = std::copy_n(text.data(), text.size(), out);
  if (ends_line) {
    out = std::copy_n("\r\n", 2, out);
  }
  out = std::copy_n("\r\n", 2, out);
  output.used += static_cast<std::size_t>(out - first);
}

char* reserve_output(text_output& output, std::size_t size) {
  if (output.used + size > output.block.size()) {
    write_whole_block(output);
  }
  return output.block.data() + output.used;
}

void close_text_output(text_output& output) {
  write_bytes(output, output.used);
  output.used = 0;
  if (!close_output_list()) {
    fail_with_file("%s couldn't write file: %s\n", output.name);
  }
}
