#include "failure.h"

#include <cstdio>
#include <cstdlib>

namespace {

const char* invocation_name = "";

}  // namespace

void set_invocation_name(const char* name) { invocation_name = name; }

void run_failed() {
  std::fputs("\nAbnormal program termination\n", stderr);
  std::_Exit(3);
}

void fail_with_file(const char* format, const char* file_name) {
  std::fprintf(stderr, format, invocation_name, file_name);
  run_failed();
}
