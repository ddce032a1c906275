#include "console.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "build_settings.h"
#include "system/streams.h"

const char* const contact_number = DARTOLK_CONTACT_NUMBER;

namespace {

// The report's own buffer for standard output: one private upload in ten is reported, and
// a line added here costs a copy. A failed run ends without writing it out. A build short of
// memory gives a smaller one.
#ifdef DARTOLK_REPORT_BLOCK_SIZE
constexpr std::size_t REPORT_BLOCK_SIZE = DARTOLK_REPORT_BLOCK_SIZE;
#else
constexpr std::size_t REPORT_BLOCK_SIZE = 8192;
#endif
static_assert(REPORT_BLOCK_SIZE >= 256, "room for the longest line of the report");

struct report_buffer {
  std::array<char, REPORT_BLOCK_SIZE> block;
  std::size_t used = 0;
};
report_buffer report;

// On a terminal every report call reaches the screen before the next control sequence,
// so the cursor is saved and restored where the text stands.
bool on_terminal = false;

void out(std::string_view text) {
  if (report.block.size() - report.used < text.size()) {
    flush_console();
    if (text.size() > report.block.size()) {
      write_report(text.data(), text.size());
      return;
    }
  }
  std::copy(text.begin(), text.end(), report.block.begin() + report.used);
  report.used += text.size();
}

// What printf's "%-12s" writes: the name whole, filled out with blanks to 12 characters.
void out_name(const char* name) {
  const std::string_view text(name);
  out(text);
  out({"            ", 12 - std::min<std::size_t>(text.size(), 12)});
}

// The digits of `value`, with blanks before them to fill out `width`, as printf's "%*d".
template <typename number>
void out_number(number value, std::size_t width = 0) {
  std::array<char, 24> digits;
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  const auto size = static_cast<std::size_t>(result.ptr - digits.data());
  out({"     ", width - std::min(width, size)});  // width is at most 5
  out({digits.data(), size});
}

void flush_report_on_terminal() {
  if (on_terminal) {
    flush_console();
  }
}

void flush_and_control(screen_control action) {
  flush_report_on_terminal();
  control_screen(action);
}

}  // namespace

void start_console() { on_terminal = standard_output_is_terminal(); }

void flush_console() {
  write_report(report.block.data(), report.used);
  report.used = 0;
}

void report_banner(const char* private_name, const char* upload_name, const char* output_name,
                   std::uint32_t length) {
  flush_and_control(screen_control::clear);
  out("\n DarTolk Version 2.0 by Varnel BBS ");
  out(contact_number);
  out(" ");
  out("\n    Private file: ");
  out_name(private_name);
  out("\n    Dartolk file: ");
  out_name(upload_name);
  out("\n    Writing file: ");
  out_name(output_name);
  out("\n     Total bytes: ");
  out_number(length);
  out("\n      Lines read: ");
  flush_and_control(screen_control::save_cursor);
}

void report_counter(int n) {
  flush_and_control(screen_control::restore_cursor);
  out_number(n);
  flush_report_on_terminal();
}

void report_found(int count) {
  out("\n\n Total private files found = ");
  out_number(count);
  flush_report_on_terminal();
}

void report_sorting() {
  out("\n Sorting the private files.....");
  flush_report_on_terminal();
}

void report_extracting() {
  out("\n\n Extracting the private files from the upload list.....\n");
  flush_report_on_terminal();
}

// Called for every upload line left out, so the line is put together in place. On a
// terminal the key goes out by itself, as bytes of the files, which a console shows in its
// own code page.
void report_extracted(std::string_view key) {
  constexpr std::string_view TAIL = " extracted from upload list.\n";
  if (on_terminal) {
    flush_console();
    write_report_file_text(key.data(), key.size());
    out(TAIL);
    flush_report_on_terminal();
    return;
  }
  if (report.block.size() - report.used < key.size() + TAIL.size()) {
    flush_console();
  }
  char* const line = report.block.data() + report.used;
  std::memcpy(line, key.data(), key.size());
  std::memcpy(line + key.size(), TAIL.data(), TAIL.size());
  report.used += key.size() + TAIL.size();
  flush_report_on_terminal();
}

// The clock counts whole seconds, so printf's "%5.0f" of them is the number right-aligned
// in five places; a whole number needs no floating-point unit, which a 386 may lack.
void report_elapsed(long seconds) {
  out("\n\n DarTolk took ");
  out_number(seconds, 5);
  out(" seconds to run.\n");
  flush_report_on_terminal();
}

void report_closing() {
  out("\n Thanks for using Dartolk.  Send all comments and suggestions");
  out("\n to Varnel-> ");
  out(contact_number);
  out(".  SysOp Teskwin.\n");
  flush_report_on_terminal();
}
