// A DOS program for the tests, built like DARTOLK.COM: runs a program with its standard
// output and standard error in files of their own, and writes its exit code and how it
// ended (0 normally, 1 by Ctrl-Break, 2 by a critical error) to a third, as "CODE TYPE".
//   DOSRUN OUT ERR STATUS PROGRAM [ARGUMENTS]
// The arguments reach PROGRAM as its command tail, exactly as they stand. An OUT or ERR of
// "-" leaves that stream on the console.
#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>

#include "dos_child.h"
#include "system/dos_calls.h"

namespace {

// The words of the command tail, each a NUL-ended copy.
std::array<std::array<char, 80>, 4> words;
std::array<char, 128> child_tail;

void split_tail() {
  const auto* tail = reinterpret_cast<const char*>(dos_psp + 0x81);
  const std::size_t length = dos_psp[0x80];
  std::size_t at = 0;
  for (auto& word : words) {
    while (at < length && tail[at] == ' ') {
      ++at;
    }
    std::size_t used = 0;
    while (at < length && tail[at] != ' ' && tail[at] != '\r' && used + 1 < word.size()) {
      word[used++] = tail[at++];
    }
    word[used] = '\0';
  }
  // The rest is the child's tail: its length, its text from the blank before it, and CR.
  std::size_t used = 0;
  while (at < length && tail[at] != '\r' && used + 2 < child_tail.size() - 1) {
    child_tail[1 + used++] = tail[at++];
  }
  child_tail[0] = static_cast<char>(used);
  child_tail[1 + used] = '\r';
}

// Puts the file `name` in place of the standard handle `handle`, unless it is "-"; a copy
// of what was there, or -1.
int redirect_unless_console(int handle, const char* name) {
  return std::string_view(name) == "-" ? -1 : redirect(handle, name);
}

}  // namespace

int main(int, char**) {
  split_tail();
  const int saved_output = redirect_unless_console(1, words[0].data());
  const int saved_error = redirect_unless_console(2, words[1].data());
  const auto status = run_child(words[3].data(), child_tail.data());
  for (const auto& [handle, saved] : {std::pair{1, saved_output}, std::pair{2, saved_error}}) {
    if (saved >= 0) {
      restore_handle(handle, saved);
    }
  }
  write_status(words[2].data(), status);
  return 0;
}
