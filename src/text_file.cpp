#include "text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "run.h"

namespace {

constexpr char CTRL_Z = '\x1a';

void find_next_nul(text_input& input) {
  const char* from = input.block.data() + input.start;
  const void* nul = std::memchr(from, '\0', input.end - input.start);
  input.next_nul =
      nul ? input.start + static_cast<std::size_t>(static_cast<const char*>(nul) - from)
          : input.end;
}

// Makes at least `wanted` bytes available from `start`, unless the input ends first.
void fill_block(text_input& input, std::size_t wanted) {
  if (input.end - input.start >= wanted || input.exhausted) {
    return;
  }
  std::memmove(input.block.data(), input.block.data() + input.start, input.end - input.start);
  input.end -= input.start;
  input.start = 0;
  while (input.end < wanted && !input.exhausted) {
    char* fresh = input.block.data() + input.end;
    const ssize_t got = read(input.fd, fresh, input.block.size() - input.end);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      fail_with_file("%s couldn't read file: %s\n", input.name);
    }
    if (got == 0) {
      input.exhausted = true;
      break;
    }
    // Nothing after a Ctrl-Z is text: the block ends there and the file is not read again.
    const auto size = static_cast<std::size_t>(got);
    if (const void* stop = std::memchr(fresh, CTRL_Z, size)) {
      input.end += static_cast<std::size_t>(static_cast<const char*>(stop) - fresh);
      input.exhausted = true;
      break;
    }
    input.end += size;
  }
  find_next_nul(input);
}

void write_block(text_output& output) {
  std::size_t done = 0;
  while (done < output.used) {
    const ssize_t put = write(output.fd, output.block.data() + done, output.used - done);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      fail_with_file("%s couldn't write file: %s\n", output.name);
    }
    done += static_cast<std::size_t>(put);
  }
  output.used = 0;
}

// Makes room for `size` bytes at the end of the output block, writing the block out if needed.
char* output_room(text_output& output, std::size_t size) {
  if (output.block.size() - output.used < size) {
    write_block(output);
  }
  return output.block.data() + output.used;
}

}  // namespace

bool open_text_input(text_input& input, const char* name) {
  input.fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  input.name = name;
  input.start = input.end = input.next_nul = 0;
  input.exhausted = false;
  return input.fd >= 0;
}

std::optional<std::string_view> read_text_piece(std::size_t limit, text_input& input) {
  const std::size_t most = limit - 1;
  // One byte beyond the piece tells whether a CR in its last place starts a CR LF pair.
  fill_block(input, most + 1);
  char* const raw = input.block.data() + input.start;
  const std::size_t available = input.end - input.start;
  if (available == 0) {
    return std::nullopt;
  }
  std::size_t count = std::min(available, most);  // characters in the piece
  std::size_t used = count;                       // bytes taken from the block
  if (const void* lf = std::memchr(raw, '\n', std::min(available, most + 1))) {
    const auto at = static_cast<std::size_t>(static_cast<const char*>(lf) - raw);
    if (at > 0 && raw[at - 1] == '\r') {
      raw[at - 1] = '\n';  // CR LF is one LF character
      count = at;
      used = at + 1;
    } else if (at < most) {
      count = used = at + 1;
    }
  }
  const std::size_t length = std::min(count, input.next_nul - input.start);
  input.start += used;
  if (input.next_nul < input.start) {
    find_next_nul(input);
  }
  return std::string_view(raw, length);
}

bool open_text_output(text_output& output, const char* name) {
  output.fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
  output.name = name;
  output.used = 0;
  return output.fd >= 0;
}

void write_text_field(text_output& output, std::string_view text, std::size_t width) {
  text = text.substr(0, width);
  const bool ends_line = !text.empty() && text.back() == '\n';
  if (ends_line) {
    text.remove_suffix(1);
  }
  char* const first = output_room(output, width + 3);
  char* out = std::fill_n(first, width - text.size() - (ends_line ? 1 : 0), ' ');
  out = std::copy_n(text.data(), text.size(), out);
  if (ends_line) {
    out = std::copy_n("\r\n", 2, out);
  }
  out = std::copy_n("\r\n", 2, out);
  output.used += static_cast<std::size_t>(out - first);
}

void close_text_output(text_output& output) {
  write_block(output);
  if (close(output.fd) != 0) {
    fail_with_file("%s couldn't write file: %s\n", output.name);
  }
}
