// The DOS tests' program: the tests on the DOS that --dos names, or with --dos-record the
// batch step that runs them all in one boot of each machine they need.
#include <gtest/gtest.h>

#include "dos_machine.h"

int main(int argc, char** argv) {
  if (take_dos_arguments(argc, argv)) {
    return dos_record_and_run(argc, argv);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
