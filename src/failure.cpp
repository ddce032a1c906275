#include "failure.h"

#include <algorithm>

#include "system/streams.h"

namespace {

const char* invocation_name = "";

}  // namespace

void write_message(std::string_view text) { write_error(text.data(), text.size()); }

void set_invocation_name(const char* name) { invocation_name = name; }

void end_failed_run() {
  write_message("\nAbnormal program termination\n");
  end_process(3);
}

void fail_with_file(const char* format, const char* file_name) {
  std::string_view rest(format);
  for (const char* const name : {invocation_name, file_name}) {
    const std::size_t at = rest.find("%s");
    write_message({rest.data(), std::min(at, rest.size())});
    write_message(name);
    rest.remove_prefix(at + 2);
  }
  write_message(rest);
  end_failed_run();
}
