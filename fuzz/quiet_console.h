// The report of the modules under test goes nowhere, so that fuzzing is not slowed by it.
#pragma once

#include <cstdio>

inline void quiet_console() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr &&
      std::freopen("NUL", "w", stdout) == nullptr) {
    std::perror("the null device");
  }
}
