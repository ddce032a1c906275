#include "private/listing.h"

#include <algorithm>
#include <charconv>

#include "console.h"
#include "failure.h"

std::array<name_key, MAX_PRIVATE_LINES> private_table;

namespace {

[[noreturn]] void fail_too_many_lines() {
  std::array<char, 8> slots;
  const auto digits = std::to_chars(slots.data(), slots.data() + slots.size(), MAX_PRIVATE_LINES);
  write_message("\nYour number of private files is greater\n");
  write_message("than the maximum compiled into this program.\n");
  write_message("(There is room for ");
  write_message({slots.data(), static_cast<std::size_t>(digits.ptr - slots.data())});
  write_message(" private files.)\n");
  write_message("Please contact Teskwin, SysOp of Varnel\n");
  write_message("and he will compile a larger one for you!   \n");
  end_failed_run();
}

}  // namespace

bool is_entry_line(std::string_view piece) {
  return piece.size() >= 29 && piece[25] == '-' && piece[28] == '-';
}

std::size_t load_private_listing(text_input& listing) {
  std::size_t count = 0;
  int n = 1;
  for (; const auto piece = read_text_piece(PRIVATE_LINE_LIMIT, listing); ++n) {
    if (n > static_cast<int>(MAX_PRIVATE_LINES)) {
      fail_too_many_lines();
    }
    if (n % PROGRESS_INTERVAL == 0) {
      report_counter(n);
    }
    if (is_entry_line(*piece)) {
      name_key& key = private_table[count++];
      key.fill('\0');
      std::copy_n(piece->begin(), KEY_LENGTH, key.begin());
    }
  }
  report_counter(n - 1);
  report_found(static_cast<int>(count));
  return count;
}
