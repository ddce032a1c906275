#include "console.h"

#include <unistd.h>

#include <cstdio>

#include "build_settings.h"

const char* const contact_number = DARTOLK_CONTACT_NUMBER;

namespace {

// On a terminal every report call reaches the screen before the next control sequence,
// so the cursor is saved and restored where the text stands.
bool on_terminal = false;

void end_report() {
  if (on_terminal) {
    std::fflush(stdout);
  }
}

void control(const char* sequence) {
  end_report();
  std::fputs(sequence, stderr);
}

}  // namespace

void start_console() {
  on_terminal = isatty(STDOUT_FILENO) != 0;
  std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
}

void report_banner(const char* private_name, const char* upload_name, const char* output_name,
                   std::uint32_t length) {
  control("\x1b[2J");
  std::printf("\n DarTolk Version 2.0 by Varnel BBS %s ", contact_number);
  std::printf("\n    Private file: %-12s", private_name);
  std::printf("\n    Dartolk file: %-12s", upload_name);
  std::printf("\n    Writing file: %-12s", output_name);
  std::printf("\n     Total bytes: %u", static_cast<unsigned>(length));
  std::fputs("\n      Lines read: ", stdout);
  control("\x1b[s");
}

void report_counter(int n) {
  control("\x1b[u");
  std::printf("%d", n);
  end_report();
}

void report_found(int count) {
  std::printf("\n\n Total private files found = %d", count);
  end_report();
}

void report_sorting() {
  std::fputs("\n Sorting the private files.....", stdout);
  end_report();
}

void report_extracting() {
  std::fputs("\n\n Extracting the private files from the upload list.....\n", stdout);
  end_report();
}

void report_extracted(const char* key) {
  std::fputs(key, stdout);
  std::fputs(" extracted from upload list.\n", stdout);
  end_report();
}

void report_elapsed(double seconds) {
  std::printf("\n\n DarTolk took %5.0f seconds to run.\n", seconds);
  end_report();
}

void report_closing() {
  std::fputs("\n Thanks for using Dartolk.  Send all comments and suggestions", stdout);
  std::printf("\n to Varnel-> %s.  SysOp Teskwin.\n", contact_number);
  end_report();
}
