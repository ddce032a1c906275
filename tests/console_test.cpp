// The fields of the console report.
#include "console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "build_settings.h"

namespace {

std::string captured(void (*report)()) {
  testing::internal::CaptureStdout();
  report();
  flush_console();
  return testing::internal::GetCapturedStdout();
}

TEST(ConsoleTest, BannerShowsLongNamesWholeAndTheFullLength) {
  testing::internal::CaptureStderr();
  const std::string out =
      captured([] { report_banner("C:\\PCB\\PRIVATE\\DIR7", "U", "OUTPUT.LST", UINT32_MAX); });
  EXPECT_EQ(out, std::string("\n DarTolk Version 2.0 by Varnel BBS ") + DARTOLK_CONTACT_NUMBER +
                     " "
                     "\n    Private file: C:\\PCB\\PRIVATE\\DIR7"
                     "\n    Dartolk file: U           "
                     "\n    Writing file: OUTPUT.LST  "
                     "\n     Total bytes: 4294967295"
                     "\n      Lines read: ");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\x1b[2J\x1b[s");
}

TEST(ConsoleTest, ElapsedTimeIsAFiveCharacterWholeNumber) {
  EXPECT_EQ(captured([] { report_elapsed(0); }), "\n\n DarTolk took     0 seconds to run.\n");
  EXPECT_EQ(captured([] { report_elapsed(61); }), "\n\n DarTolk took    61 seconds to run.\n");
  EXPECT_EQ(captured([] { report_elapsed(123456); }), "\n\n DarTolk took 123456 seconds to run.\n");
  EXPECT_EQ(captured([] { report_elapsed(-2); }), "\n\n DarTolk took    -2 seconds to run.\n");
}

}  // namespace
