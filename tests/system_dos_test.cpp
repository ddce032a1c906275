// What the DOS system layer does that no other system has, on DARTOLK.COM under DOSBox: the
// names DOS gives one file, its devices, a disk that fills, its critical-error and
// Ctrl-Break handlers, and the console screen driven through the BIOS.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_settings.h"
#include "run_dos.h"
#include "test_files.h"

namespace {

const std::string contact = DARTOLK_CONTACT_NUMBER;
const std::string abnormal = "\nAbnormal program termination\n";
const std::string clear = "\x1b[2J";
const std::string save = "\x1b[s";
const std::string restore = "\x1b[u";

const std::string entry_a = "A.ZIP             100  01-02-93  first\r\n";
const std::string upload_a = "A.ZIP        kept out\r\n";
const std::string upload_c = "C.ZIP        kept in\r\n";
const std::string kept_a = std::string(32, ' ') + "A.ZIP        kept out\r\n\r\n";
const std::string kept_c = std::string(33, ' ') + "C.ZIP        kept in\r\n\r\n";

// The report of a complete run whose names take the banner's twelve places, from the count
// of lines read on; the clock's field is "    0" or "    1".
std::string report(const std::vector<std::string>& names, const std::string& total_bytes,
                   const std::string& after_lines_read, const std::string& seconds) {
  std::string banner = "\n DarTolk Version 2.0 by Varnel BBS " + contact + " ";
  const char* const labels[] = {
      "\n    Private file: ", "\n    Dartolk file: ", "\n    Writing file: "};
  for (std::size_t i = 0; i < 3; ++i) {
    banner +=
        labels[i] + names[i] + std::string(12 - std::min<std::size_t>(12, names[i].size()), ' ');
  }
  return banner + "\n     Total bytes: " + total_bytes + "\n      Lines read: " + after_lines_read +
         "\n\n DarTolk took " + seconds + " seconds to run.\n" +
         "\n Thanks for using Dartolk.  Send all comments and suggestions"
         "\n to Varnel-> " +
         contact + ".  SysOp Teskwin.\n";
}

void expect_report(const std::string& actual, const std::vector<std::string>& names,
                   const std::string& total_bytes, const std::string& after_lines_read) {
  const std::string in_one_second = report(names, total_bytes, after_lines_read, "    1");
  EXPECT_EQ(actual, actual == in_one_second
                        ? in_one_second
                        : report(names, total_bytes, after_lines_read, "    0"));
}

#define SKIP_UNLESS_DOS()                                    \
  if (!on_dos()) {                                           \
    GTEST_SKIP() << "a case of DOS, run under DOSBox there"; \
  }

// DOS finds a file by any letter case and by any path to it, and TRUENAME gives each the
// same canonical name: each is refused as the output list, and both inputs keep every byte.
TEST(SystemDosTest, RefusesAnInputByEveryNameDosHasForIt) {
  SKIP_UNLESS_DOS();
  for (const std::string name : {"u", ".\\U", "C:\\U", "C:\\SUB\\..\\U", "p", "SUB\\..\\P"}) {
    SCOPED_TRACE(name);
    scratch_dir dir;
    dir.write("P", entry_a);
    dir.write("U", upload_a);
    std::filesystem::create_directory(dir.path("SUB"));
    const run_result result = run_program({"P", "U", name}, dir.root());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, invoked_as() + " won't overwrite input file: " + name + "\n" + abnormal);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(read_file(dir.path("P")), entry_a);
    EXPECT_EQ(read_file(dir.path("U")), upload_a);
  }
}

// The null device holds nothing and keeps nothing, as either input, as the output list, and
// as all three at once.
TEST(SystemDosTest, TakesTheNullDeviceAsAnyFile) {
  SKIP_UNLESS_DOS();
  const std::string none_found =
      "0\n\n Total private files found = 0"
      "\n Sorting the private files....."
      "\n\n Extracting the private files from the upload list.....\n";
  const struct {
    std::vector<std::string> args;
    std::string total_bytes;
    std::string after_lines_read;
    std::string output;  // the output list O, when it is not NUL
  } cases[] = {
      {{"NUL", "U", "O"}, "0", none_found, kept_a + kept_c},
      {{"P", "NUL", "O"},
       "40",
       "1\n\n Total private files found = 1"
       "\n Sorting the private files....."
       "\n\n Extracting the private files from the upload list.....\n",
       ""},
      {{"P", "U", "NUL"},
       "40",
       "1\n\n Total private files found = 1"
       "\n Sorting the private files....."
       "\n\n Extracting the private files from the upload list.....\n"
       "A.ZIP        extracted from upload list.\n",
       ""},
      {{"NUL", "NUL", "NUL"}, "0", none_found, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    scratch_dir dir;
    dir.write("P", entry_a);
    dir.write("U", upload_a + upload_c);
    const run_result result = run_program(c.args, dir.root());
    expect_report(result.out, c.args, c.total_bytes, c.after_lines_read);
    EXPECT_EQ(result.err, clear + save + restore);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(file_exists(dir.path("O")), c.args[2] == "O");
    if (c.args[2] == "O") {
      EXPECT_EQ(read_file(dir.path("O")), c.output);
    }
  }
}

// A disk that fills: the output list's drive is a host folder on a tmpfs of 1 MiB, since
// DOSBox's own free space is only what it reports. The run ends with the write message and
// the failing status, and what was written is the start of the list.
TEST(SystemDosTest, ReportsADiskThatFills) {
  SKIP_UNLESS_DOS();
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting a tmpfs of 1 MiB needs root";
  }
  scratch_dir dir;
  dir.write("P", entry_a);
  std::string upload;
  std::string expected;
  for (int i = 0; i < 30000; ++i) {  // 1.6 MB of upload lines, each kept
    const std::string line = "F" + std::to_string(100000 + i) + ".ZIP" + std::string(42, 'd');
    upload += line + "\r\n";
    expected += line + "\r\n\r\n";
  }
  dir.write("U", upload);
  const std::string full = dir.path("FULL");
  std::filesystem::create_directory(full);
  ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m"), 0);
  const run_result result = run_program({"P", "U", "FULL\\O"}, dir.root());
  const std::string written = read_file(full + "/O");
  umount(full.c_str());
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            clear + save + restore + invoked_as() + " couldn't write file: FULL\\O\n" + abnormal);
  EXPECT_EQ(result.status, 3);
  EXPECT_LE(written.size(), std::size_t{1} << 20);
  EXPECT_TRUE(expected.starts_with(written));
  EXPECT_EQ(read_file(dir.path("U")), upload);
}

// DOSBox raises no critical error, so the handler the program installs is called as DOS
// would call it, for a drive that is not ready: it answers "fail", and DOS then fails the
// call, which ends the run with that file's message.
TEST(SystemDosTest, AnswersACriticalErrorWithFail) {
  SKIP_UNLESS_DOS();
  scratch_dir dir;
  const run_result result = run_program({"CRITICAL"}, dir.root(), {.binary = DARTOLK_DOS_CHECK});
  EXPECT_EQ(result.out, "fail\n");
  EXPECT_EQ(result.status, 0);
}

// Ctrl-Break ends the run with the failing status, as an interrupted run fails elsewhere.
TEST(SystemDosTest, EndsTheRunAtCtrlBreakWithTheFailingStatus) {
  SKIP_UNLESS_DOS();
  scratch_dir dir;
  const run_result result = run_program({"BREAK"}, dir.root(), {.binary = DARTOLK_DOS_CHECK});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 3);
}

// On a console without ANSI.SYS, as DOSBox's answers, the screen is cleared, and the
// counter saved and restored, through the BIOS: the report stands on a clean screen from
// its top, and each count is written over the one before.
TEST(SystemDosTest, DrivesAConsoleWithoutAnsiThroughTheBios) {
  SKIP_UNLESS_DOS();
  scratch_dir dir;
  std::string listing;
  for (int i = 0; i < 120; ++i) {
    listing += entry_a;
  }
  dir.write("P", listing);
  dir.write("U", upload_a + upload_c);
  std::vector<std::string> rows = {"",
                                   " DarTolk Version 2.0 by Varnel BBS " + contact,
                                   "    Private file: P",
                                   "    Dartolk file: U",
                                   "    Writing file: O",
                                   "     Total bytes: 4800",
                                   "      Lines read: 120",
                                   "",
                                   " Total private files found = 120",
                                   " Sorting the private files.....",
                                   "",
                                   " Extracting the private files from the upload list.....",
                                   "A.ZIP        extracted from upload list.",
                                   "",
                                   "",
                                   " DarTolk took     0 seconds to run.",
                                   "",
                                   " Thanks for using Dartolk.  Send all comments and suggestions",
                                   " to Varnel-> " + contact + ".  SysOp Teskwin."};
  rows.resize(25);
  std::vector<std::string> screen = screen_after_run({"P", "U", "O"}, dir.root());
  if (screen.size() > 15 && screen[15] == " DarTolk took     1 seconds to run.") {
    rows[15] = screen[15];
  }
  EXPECT_EQ(screen, rows);
  EXPECT_EQ(read_file(dir.path("O")), kept_c);
}

}  // namespace
