// A DOS program for the tests, built like DARTOLK.COM with its system layer, for what DOSBox
// never raises itself: it readies the standard streams as the program does, then calls the
// handler that DOS would call.
//   DOSCHECK CRITICAL  a critical error that may be failed: writes the handler's answer,
//                      "fail" for 3
//   DOSCHECK BREAK     Ctrl-Break: the handler ends the program, or "went on" is written
//   DOSCHECK SCREEN    writes the 25 rows of the text screen, each without the blanks at its
//                      end, as lines
//   DOSCHECK CLOSE     closes a handle that is not open: "failed" when the layer says so
#include <cstdint>
#include <string_view>

#include "system/dos_calls.h"
#include "system/files.h"
#include "system/streams.h"

namespace {

void say(std::string_view text) { write_report(text.data(), text.size()); }

// The characters of the colour text screen at B800h, 80 columns and 25 rows.
void write_screen() {
  constexpr std::uint16_t COLUMNS = 80;
  for (std::uint16_t row = 0; row < 25; ++row) {
    char line[COLUMNS + 1];
    std::size_t length = 0;
    for (std::uint16_t column = 0; column < COLUMNS; ++column) {
      line[column] = static_cast<char>(
          far_byte(0xb800, static_cast<std::uint16_t>(2 * (row * COLUMNS + column))));
      if (line[column] != ' ') {
        length = column + 1U;
      }
    }
    line[length] = '\n';
    say({line, length + 1});
  }
}

}  // namespace

int main(int argc, char** argv) {
  prepare_standard_streams();
  const std::string_view check = argc > 1 ? argv[1] : "";
  if (check == "CRITICAL") {
    // AH: a write to the disk's data area, on which fail, retry and ignore may be answered;
    // DI: the drive is not ready.
    std::uint16_t ax = 0x3800;
    asm volatile("int $0x24" : "+a"(ax) : "D"(std::uint32_t{2}) : "cc", "memory");
    const char answer = static_cast<char>('0' + (ax & 0xff));
    say((ax & 0xff) == 3 ? std::string_view("fail\n") : std::string_view(&answer, 1));
    return 0;
  }
  if (check == "BREAK") {
    asm volatile("int $0x23" : : : "cc", "memory");
    say("went on\n");
    return 0;
  }
  if (check == "CLOSE") {
    say(close_file(19) ? "closed\n" : "failed\n");  // the last of the handles, never opened
    return 0;
  }
  if (check == "SCREEN") {
    write_screen();
    return 0;
  }
  say("unknown check\n");
  return 1;
}
