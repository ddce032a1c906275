// What the DOS system layer does that no other system has, on DARTOLK.COM on each DOS of the
// tests: the names DOS gives one file, its devices, a disk that fills, critical errors,
// Ctrl-Break, SHARE, the DOS version, memory and processor it needs, its command tail, and the
// console screen driven through ANSI.SYS or the BIOS.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "build_settings.h"
#include "dos_machine.h"
#include "run_dos.h"
#include "system/dos_text_mode.h"
#include "test_files.h"

namespace {

const std::string contact = DARTOLK_CONTACT_NUMBER;

const std::string entry_a = "A.ZIP             100  01-02-93  first\r\n";
const std::string upload_a = "A.ZIP        kept out\r\n";
const std::string upload_c = "C.ZIP        kept in\r\n";
const std::string kept_a = std::string(32, ' ') + "A.ZIP        kept out\r\n\r\n";
const std::string kept_c = std::string(33, ' ') + "C.ZIP        kept in\r\n\r\n";
const std::string one_found =
    "1\n\n Total private files found = 1"
    "\n Sorting the private files....."
    "\n\n Extracting the private files from the upload list.....\n";

// A complete run's report, whose clock field is "    0" or "    1".
void expect_report(const std::string& actual, const std::vector<std::string>& names,
                   const std::string& total_bytes, const std::string& after_lines_read) {
  const std::array<std::string, 3> shown = {names.at(0), names.at(1), names.at(2)};
  const std::string in_one_second = expected_report(shown, total_bytes, after_lines_read, "    1");
  EXPECT_EQ(actual, actual == in_one_second
                        ? in_one_second
                        : expected_report(shown, total_bytes, after_lines_read, "    0"));
}

#define SKIP_UNLESS_DOS()                                                  \
  if (!on_dos()) {                                                         \
    GTEST_SKIP() << "a case of DOS, run on DOSBox and real kernels there"; \
  }

#define SKIP_UNLESS_REAL_DOS(why)  \
  SKIP_UNLESS_DOS();               \
  if (!on_real_dos()) {            \
    GTEST_SKIP() << "DOSBox " why; \
  }

// The inputs P (one entry line) and U (the upload lines of A.ZIP and C.ZIP).
void write_inputs(const scratch_dir& dir) {
  dir.write("P", entry_a);
  dir.write("U", upload_a + upload_c);
}

// DOS finds a file by any letter case, by any path to it, with a dot that ends its name
// without an extension, and by a name or an extension longer than 8 and 3 characters, which
// it cuts: each spelling is refused as the output list, either as an input or as a name that
// does not open, and both inputs keep every byte.
TEST(SystemDosTest, RefusesAnInputByEveryNameDosHasForIt) {
  SKIP_UNLESS_DOS();
  const struct {
    const char* upload;  // the upload list's own name
    const char* output;
  } cases[] = {
      {"U", "u"},
      {"U", ".\\U"},
      {"U", "C:\\U"},
      {"U", "C:\\SUB\\..\\U"},
      {"U", "p"},
      {"U", "SUB\\..\\P"},
      {"U", "U."},
      {"U", ".\\U."},
      {"U", "U.\\"},
      {"U", "C:\\U."},
      {"U", "SUB\\..\\U."},
      {"U", "P."},
      {"UPLOADLI.LST", "UPLOADLIST.LST"},
      {"UPLOADLI.LST", "uploadli.lstx"},
      {"UPLOADLI.LST", "UPLOADLI.LST."},
      {"UPLOADLI.LST", "UPLOADLI .LST"},
  };
  // Every row refuses and changes nothing, so they run one after another in one folder.
  scratch_dir dir;
  dir.write("P", entry_a);
  dir.write("U", upload_a);
  dir.write("UPLOADLI.LST", upload_a);
  std::filesystem::create_directory(dir.path("SUB"));
  std::vector<std::vector<std::string>> runs;
  for (const auto& c : cases) {
    runs.push_back({"P", c.upload, c.output});
  }
  const std::vector<run_result> results = run_programs(runs, dir.root());
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t n = 0; n < results.size(); ++n) {
    const auto& c = cases[n];
    const run_result& result = results[n];
    SCOPED_TRACE(c.output);
    const std::string refused =
        invoked_as() + " won't overwrite input file: " + c.output + "\n" + ABNORMAL_END;
    const std::string not_opened =
        invoked_as() + " couldn't open to write file: " + c.output + "\n" + ABNORMAL_END;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, result.err == not_opened ? not_opened : refused);
    EXPECT_EQ(result.status, 3);
  }
  EXPECT_EQ(read_file(dir.path("P")), entry_a);
  EXPECT_EQ(read_file(dir.path("U")), upload_a);
  EXPECT_EQ(read_file(dir.path("UPLOADLI.LST")), upload_a);
  std::vector<std::string> names;
  for (const auto& name : std::filesystem::recursive_directory_iterator(dir.root())) {
    names.push_back(name.path().lexically_relative(dir.root()).generic_string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"P", "SUB", "U", "UPLOADLI.LST"}));
}

// A DOSBox test killed part way, with drive E:'s tmpfs mounted in its scratch folder, leaves
// neither the mount, whose namespace ends with it, nor DOSBox, which is killed with it, and
// the next test process removes its scratch folder.
TEST(SystemDosTest, LeavesNothingOfATestKilledPartWay) {
  if (on_real_dos() || geteuid() != 0) {
    GTEST_SKIP() << "the tmpfs of drive E: is mounted for DOSBox alone, as root";
  }
  EXPECT_EQ(left_by_killed_test(
                {"--dos=dosbox", "--gtest_filter=SystemDosTest.ReportsADiskThatFills"},
                {"--dos=dosbox", "--gtest_filter=SystemDosTest.WritesTheSameNameOnAnotherDrive"}),
            "");
}

// An output list whose own name starts with a blank is refused with the open message on
// every DOS, before anything is made: FreeDOS would keep the blank in a name that no program
// can give again, MS-DOS 4.00 fails it and DOSBox drops it.
TEST(SystemDosTest, RefusesAnOutputNameThatStartsWithABlank) {
  SKIP_UNLESS_DOS();
  for (const char* output : {" O", "SUB\\ O", "C: O", "C:\\SUB\\ O"}) {
    SCOPED_TRACE(output);
    scratch_dir dir;
    write_inputs(dir);
    std::filesystem::create_directory(dir.path("SUB"));
    const run_result result = run_program({"P", "U", output}, dir.root());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              invoked_as() + " couldn't open to write file: " + output + "\n" + ABNORMAL_END);
    EXPECT_EQ(result.status, 3);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.root())) {
      names.push_back(entry.path().lexically_relative(dir.root()).generic_string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"P", "SUB", "U"}));
    EXPECT_EQ(read_file(dir.path("U")), upload_a + upload_c);
  }
}

// The same path on another drive is another file: an output list on E: in the folder path of
// an input on C: is written.
TEST(SystemDosTest, WritesTheSameNameOnAnotherDrive) {
  SKIP_UNLESS_DOS();
  scratch_dir dir;
  write_inputs(dir);
  std::filesystem::create_directory(dir.path("E:"));
  const run_result result = run_program({"P", "U", "E:\\U"}, dir.root());
  expect_report(result.out, {"P", "U", "E:\\U"}, "40",
                one_found + "A.ZIP        extracted from upload list.\n");
  EXPECT_EQ(result.err, CLEAR_SCREEN + SAVE_CURSOR + RESTORE_CURSOR);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(dir.path("E:/U")), kept_c);
  EXPECT_EQ(read_file(dir.path("U")), upload_a + upload_c);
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
      {{"P", "NUL", "O"}, "40", one_found, ""},
      {{"P", "U", "NUL"}, "40", one_found + "A.ZIP        extracted from upload list.\n", ""},
      {{"NUL", "NUL", "NUL"}, "0", none_found, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    scratch_dir dir;
    write_inputs(dir);
    const run_result result = run_program(c.args, dir.root());
    expect_report(result.out, c.args, c.total_bytes, c.after_lines_read);
    EXPECT_EQ(result.err, CLEAR_SCREEN + SAVE_CURSOR + RESTORE_CURSOR);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(file_exists(dir.path("O")), c.args[2] == "O");
    if (c.args[2] == "O") {
      EXPECT_EQ(read_file(dir.path("O")), c.output);
    }
  }
}

// A disk that fills: drive E:, a logical drive of about 1 MB on a real kernel, and under
// DOSBox a host folder on a tmpfs of 1 MiB, since DOSBox's own free space is only what it
// reports. The run ends with the write message and the failing status, and what was
// written is the start of the list.
TEST(SystemDosTest, ReportsADiskThatFills) {
  SKIP_UNLESS_DOS();
  if (!on_real_dos() && geteuid() != 0) {
    GTEST_SKIP() << "mounting a tmpfs of 1 MiB for DOSBox's drive E: needs root";
  }
  scratch_dir dir;
  dir.write("P", entry_a);
  const kept_upload upload = kept_lines(30000);  // 1.6 MB of upload lines
  dir.write("U", upload.lines);
  const std::string full = dir.path("E:");
  std::filesystem::create_directory(full);
  if (!on_real_dos()) {
    ASSERT_TRUE(mount_namespace_of_own()) << "a mount namespace of the test's own, as root";
    ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m"), 0);
  }
  const run_result result = run_program({"P", "U", "E:\\O"}, dir.root());
  const std::string written = read_file(full + "/O");
  if (!on_real_dos()) {
    umount(full.c_str());
  }
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, CLEAR_SCREEN + SAVE_CURSOR + RESTORE_CURSOR + invoked_as() +
                            " couldn't write file: E:\\O\n" + ABNORMAL_END);
  EXPECT_EQ(result.status, 3);
  EXPECT_GT(written.size(), 0U);
  EXPECT_LE(written.size(), std::size_t{1} << 20);
  EXPECT_TRUE(upload.output.starts_with(written));
  EXPECT_EQ(read_file(dir.path("U")), upload.lines);
}

// A write-protected floppy in B: raises a critical error at the output list's creation: the
// program answers it Fail, so that no "Abort, Retry, Fail?" waits for a key, and the run
// ends with the open message.
TEST(SystemDosTest, FailsAnOutputListOnAWriteProtectedDisk) {
  SKIP_UNLESS_REAL_DOS("raises no critical error and has no write-protected disk");
  scratch_dir dir;
  write_inputs(dir);
  const run_result result = run_program({"P", "U", "B:\\O"}, dir.root());
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, invoked_as() + " couldn't open to write file: B:\\O\n" + ABNORMAL_END);
  EXPECT_EQ(result.status, 3);
}

// A sector of the upload list that the disk cannot read, D:\BAD.LST's 100th line (see
// dos_machine.cpp): the read fails after DOS's retries, the critical error is failed, and the
// run ends with the read message, not as if the list had ended there.
TEST(SystemDosTest, ReportsAnUnreadableSector) {
  SKIP_UNLESS_REAL_DOS("has no disk with a bad sector");
  scratch_dir dir;
  dir.write("P", entry_a);
  const run_result result = run_program({"P", "D:\\BAD.LST", "O"}, dir.root());
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, CLEAR_SCREEN + SAVE_CURSOR + RESTORE_CURSOR + invoked_as() +
                            " couldn't read file: D:\\BAD.LST\n" + ABNORMAL_END);
  EXPECT_EQ(result.status, 3);
}

// DOSBox raises no critical error, so the handler the program installs is called as DOS
// would call it, for a drive that is not ready: it answers "fail". The layer's close reports
// a handle that DOS could not close.
TEST(SystemDosTest, AnswersACriticalErrorWithFailAndReportsAFailedClose) {
  SKIP_UNLESS_DOS();
  scratch_dir dir;
  run_result result = run_program({"CRITICAL"}, dir.root(), {.binary = DARTOLK_DOS_CHECK});
  EXPECT_EQ(result.out, "fail\n");
  EXPECT_EQ(result.status, 0);
  result = run_program({"CLOSE"}, dir.root(), {.binary = DARTOLK_DOS_CHECK});
  EXPECT_EQ(result.out, "failed\n");
  EXPECT_EQ(result.status, 0);
}

// Ctrl-Break ends the run with the failing status, as an interrupted run fails elsewhere:
// called as DOS calls it, and on a real kernel pressed on the keyboard a second into a run of
// 50,000 upload lines, which then leaves the start of its list in whole blocks of 2 KiB.
TEST(SystemDosTest, EndsTheRunAtCtrlBreakWithTheFailingStatus) {
  SKIP_UNLESS_DOS();
  scratch_dir dir;
  const run_result result = run_program({"BREAK"}, dir.root(), {.binary = DARTOLK_DOS_CHECK});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 3);
  if (!on_real_dos()) {
    return;
  }
  dir.write("P", entry_a);
  const kept_upload upload = kept_lines(50000);
  dir.write("U", upload.lines);
  const dos_run_result broken = run_on_real_dos({"P", "U", "O"}, dir.root(), {.ctrl_break = true});
  EXPECT_EQ(broken.run.err, CLEAR_SCREEN + SAVE_CURSOR + RESTORE_CURSOR);
  EXPECT_EQ(broken.run.status, 3);
  const std::string written = read_file(dir.path("O"));
  EXPECT_LT(written.size(), upload.output.size());
  EXPECT_EQ(written.size() % 2048, 0U);
  EXPECT_TRUE(upload.output.starts_with(written));
}

// A file that another program holds open under SHARE cannot be opened by the run unless
// both only read it: an input may be shared with a reader that lets others read too, and is
// then read as usual; else, in every sharing mode and access, the run ends with that file's
// open message, changes nothing, and never waits.
TEST(SystemDosTest, ReportsFilesThatAnotherProgramHoldsUnderShare) {
  SKIP_UNLESS_REAL_DOS("has no SHARE");
  if (dos_setup() != dos_kind::msdos4_share) {
    GTEST_SKIP() << "SHARE is loaded on the MS-DOS 4.00 with SHARE setup";
  }
  constexpr int DENY_WRITE = 0x20;
  constexpr int DENY_NONE = 0x40;
  const struct {
    const char* held;
    std::string err;
  } files[] = {
      {"U", " couldn't open to read Dartolk output file: U\n"},
      {"P", " couldn't open to read private file: P\n"},
      {"O", " couldn't open to write file: O\n"},
  };
  // Read access, write access and both, in the compatibility mode and in each denying mode.
  for (const int sharing : {0x00, 0x10, DENY_WRITE, 0x30, DENY_NONE}) {
    for (const int access : {0, 1, 2}) {
      for (const auto& file : files) {
        SCOPED_TRACE(std::string(file.held) + " held in mode " + std::to_string(sharing | access));
        scratch_dir dir;
        write_inputs(dir);
        dir.write("O", "last night's\r\n");
        const run_result result =
            run_on_real_dos({"P", "U", "O"}, dir.root(),
                            {.held = file.held, .hold_mode = sharing | access})
                .run;
        const bool shared = std::string_view(file.held) != "O" && access == 0 &&
                            (sharing == DENY_WRITE || sharing == DENY_NONE);
        if (shared) {
          expect_report(result.out, {"P", "U", "O"}, "40",
                        one_found + "A.ZIP        extracted from upload list.\n");
          EXPECT_EQ(result.status, 0);
          EXPECT_EQ(read_file(dir.path("O")), kept_c);
        } else {
          EXPECT_EQ(result.out, "");
          EXPECT_EQ(result.err, invoked_as() + file.err + ABNORMAL_END);
          EXPECT_EQ(result.status, 3);
          EXPECT_EQ(read_file(dir.path("O")), "last night's\r\n");
        }
        EXPECT_EQ(read_file(dir.path("P")), entry_a);
        EXPECT_EQ(read_file(dir.path("U")), upload_a + upload_c);
      }
    }
  }
}

// Before anything else the program checks what it needs: DOS 3.3 (FreeDOS says it is DOS
// 3.20, then 3.30) and 64 KiB of memory, the message of a missing one on standard error.
TEST(SystemDosTest, RefusesAnOlderDosAndTooLittleMemory) {
  SKIP_UNLESS_REAL_DOS("says it is DOS 5.0 and cannot leave less memory free");
  scratch_dir dir;
  write_inputs(dir);
  const auto expect_refusal = [&dir](const dos_run_request& request, const std::string& err) {
    const run_result result = run_on_real_dos({"P", "U", "O"}, dir.root(), request).run;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, 3);
    EXPECT_FALSE(file_exists(dir.path("O")));
  };
  const auto expect_complete = [&dir](const dos_run_request& request) {
    const run_result result = run_on_real_dos({"P", "U", "O"}, dir.root(), request).run;
    expect_report(result.out, {"P", "U", "O"}, "40",
                  one_found + "A.ZIP        extracted from upload list.\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir.path("O")), kept_c);
    std::filesystem::remove(dir.path("O"));
  };
  // The bound to the paragraph: a block of 64 KiB from the program's PSP is enough and one
  // paragraph less is not. DOS takes the environment's copy out of the memory left free
  // before the program's block, so a probe run alike, with a name as long, tells how much
  // that is: its exit code is the size of its own block less 0F80h paragraphs. Each runs in
  // a boot of its own, whose memory no earlier run has cut up.
  constexpr char probe[] =
      "\xa1\x02\x00"       // mov ax, [2]: the segment past the block
      "\x8c\xcb"           // mov bx, cs: the PSP
      "\x29\xd8"           // sub ax, bx
      "\x2d\x80\x0f"       // sub ax, 0F80h
      "\xb4\x4c\xcd\x21";  // end with AL as the exit code
  dir.write("DARTOLQ.COM", std::string(probe, sizeof probe - 1));
  constexpr int PROBE_FREE = 0x1010;
  const int probe_block = 0x0f80 + run_on_real_dos({"P", "U", "O"}, dir.root(),
                                                   {.dos_program = "C:\\DARTOLQ.COM",
                                                    .free_paragraphs = PROBE_FREE,
                                                    .own_boot = true})
                                       .run.status;
  const int environment = PROBE_FREE - probe_block;
  ASSERT_GT(environment, 0);
  ASSERT_LT(environment, 0x80);
  {
    SCOPED_TRACE("a block of 64 KiB less a paragraph");
    expect_refusal({.free_paragraphs = 0x0fff + environment, .own_boot = true},
                   "DarTolk needs 64 KiB of memory.\n");
  }
  {
    SCOPED_TRACE("a block of 64 KiB");
    expect_complete({.free_paragraphs = 0x1000 + environment, .own_boot = true});
  }
  if (dos_setup() == dos_kind::freedos) {
    SCOPED_TRACE("DOS 3.20, then 3.30");
    expect_refusal({.version = "3.20"}, "DarTolk needs DOS 3.3 or later.\n");
    expect_complete({.version = "3.30"});
  }
}

// The processor is checked before any instruction that only a 386 has: the start code up to
// the check's message, disassembled as 8086 code, holds no 32-bit register, no operand- or
// address-size prefix and no two-byte opcode. That the check passes on a 386 or later, every
// run on qemu's 486 shows.
TEST(SystemDosTest, ChecksTheProcessorInCodeAn8086Runs) {
  SKIP_UNLESS_DOS();
  const auto output_of = [](const std::string& command) {
    std::string text;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 4096> buffer;
    for (std::size_t got;
         pipe && (got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;) {
      text.append(buffer.data(), got);
    }
    return text;
  };
  const std::string symbols = output_of("nm " DARTOLK_DOS_ELF);
  const auto address_of = [&symbols](const std::string& name) {
    const std::size_t at = symbols.find(" " + name + "\n");
    return at == std::string::npos ? std::string() : symbols.substr(symbols.rfind('\n', at) + 1, 8);
  };
  const std::string start = address_of("_start");
  const std::string message = address_of("dos_processor_message");
  ASSERT_EQ(start, "00000100");
  ASSERT_FALSE(message.empty());
  const std::string code = output_of("objdump -d -m i8086 --start-address=0x" + start +
                                     " --stop-address=0x" + message + " " DARTOLK_DOS_ELF);
  std::size_t instructions = 0;
  for (std::size_t at = 0; (at = code.find("\n ", at)) != std::string::npos; ++at) {
    const std::string line = code.substr(at + 1, code.find('\n', at + 1) - at - 1);
    const std::size_t tab = line.find(":\t");
    if (tab == std::string::npos) {
      continue;
    }
    ++instructions;
    const std::string bytes = line.substr(tab + 2, 2);
    EXPECT_TRUE(bytes != "66" && bytes != "67" && bytes != "0f") << line;
    EXPECT_EQ(line.find("%e"), std::string::npos) << line;
    EXPECT_EQ(line.find("data32"), std::string::npos) << line;
    EXPECT_EQ(line.find("addr32"), std::string::npos) << line;
  }
  EXPECT_GT(instructions, 20U) << code;
}

// The command tail is split as Microsoft's C runtime splits it: blanks and tabs part the
// arguments, double quotes group them and are taken away, and backslashes before a quote are
// halved.
TEST(SystemDosTest, SplitsTheCommandTailAsTheCRuntimeDoes) {
  SKIP_UNLESS_DOS();
  const struct {
    const char* tail;
    std::vector<std::string> names;  // as the banner shows them
    const char* output;              // the output list's path in the run's folder
  } cases[] = {
      {" P\tU\tO", {"P", "U", "O"}, "O"},
      {" \"P\" \"U\" \"O\"", {"P", "U", "O"}, "O"},
      {" P U \"SUB\\\\\"O", {"P", "U", "SUB\\O"}, "SUB/O"},
      {" P U SUB\\O", {"P", "U", "SUB\\O"}, "SUB/O"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    scratch_dir dir;
    write_inputs(dir);
    std::filesystem::create_directory(dir.path("SUB"));
    const run_result result = run_with_command_tail(c.tail, dir.root());
    expect_report(result.out, c.names, "40",
                  one_found + "A.ZIP        extracted from upload list.\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(dir.path(c.output)), kept_c);
  }
}

// The README's DOS recipe as the board's batch file, run by the DOS's own shell in C:\PCB
// with the examples as DIR7 and UPLOAD.LST and the console as its standard output, as the
// board's batch loop runs it: the output list is the examples' own, the log holds the report,
// and no failure is noted; without the upload list, EVENT.LOG notes the failure and the log
// is empty (the message went to the screen). With its standard output in a file, FreeCOM
// writes nothing of ECHO to a redirection.
TEST(SystemDosTest, RunsTheReadmeRecipeAsABatchFile) {
  const std::string readme = read_file(DARTOLK_SOURCE_DIR "/README.md");
  const std::size_t at = readme.find("\n```dosbatch\n");
  ASSERT_NE(at, std::string::npos);
  const std::size_t from = at + std::string_view("\n```dosbatch\n").size();
  std::string batch;
  for (const char c : readme.substr(from, readme.find("\n```\n", from) + 1 - from)) {
    batch += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  scratch_dir dir;
  std::filesystem::create_directory(dir.path("PCB"));
  dir.write("PCB/DARTOLK.COM", read_file(DARTOLK_BINARY));
  dir.write("PCB/DIR7", read_file(DARTOLK_EXAMPLES "/PRIVATE.DIR"));
  dir.write("PCB/UPLOAD.LST", read_file(DARTOLK_EXAMPLES "/UPLOAD.LST"));
  dir.write("PCB/NIGHT.BAT", batch);
  run_board_batch("C:\\PCB\\NIGHT.BAT", dir.root());
  EXPECT_EQ(read_file(dir.path("PCB/PUBLIC.LST")),
            read_file(DARTOLK_SOURCE_DIR "/tests/data/examples_output.lst"))
      << batch;
  EXPECT_NE(read_file(dir.path("PCB/DARTOLK.LOG")).find("Thanks for using Dartolk"),
            std::string::npos);
  EXPECT_FALSE(file_exists(dir.path("PCB/EVENT.LOG")));
  std::filesystem::remove(dir.path("PCB/UPLOAD.LST"));
  run_board_batch("C:\\PCB\\NIGHT.BAT", dir.root());
  EXPECT_EQ(read_file(dir.path("PCB/EVENT.LOG")), "DarTolk failed\r\n") << batch;
  EXPECT_EQ(read_file(dir.path("PCB/DARTOLK.LOG")), "");
}

// Text mode turns each LF into CR LF within the buffer it is given, never past it, wherever
// the line ends fall, and takes no more of the text than it put.
TEST(SystemDosTest, WritesTextModeWithinItsBuffer) {
  constexpr std::size_t ROOM = 8;
  for (const std::string text :
       {"abcdefg\n", "abcdefgh", "\n\n\n\n\n", "abcdef\n\n", "a\nb\nc\nd"}) {
    SCOPED_TRACE(text);
    std::string written;
    for (std::size_t taken_in_all = 0; taken_in_all < text.size();) {
      std::array<char, ROOM + 4> buffer;
      buffer.fill('#');
      std::size_t used = 0;
      const std::size_t taken = to_text_mode(text.data() + taken_in_all, text.size() - taken_in_all,
                                             buffer.data(), ROOM, used);
      ASSERT_GT(taken, 0U);
      EXPECT_LE(used, ROOM);
      EXPECT_EQ(std::string(buffer.data() + ROOM, 4), "####");
      written.append(buffer.data(), used);
      taken_in_all += taken;
    }
    std::string expected;
    for (const char c : text) {
      expected += c == '\n' ? "\r\n" : std::string(1, c);
    }
    EXPECT_EQ(written, expected);
  }
}

// The screen after a run of 120 entry lines on the console: cleared, the report from the top
// row, the counter written over itself in place.
std::vector<std::string> screen_of_120(const std::string& seconds_line) {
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
                                   seconds_line,
                                   "",
                                   " Thanks for using Dartolk.  Send all comments and suggestions",
                                   " to Varnel-> " + contact + ".  SysOp Teskwin."};
  rows.resize(25);
  return rows;
}

void write_120_entries(const scratch_dir& dir) {
  std::string listing;
  for (int i = 0; i < 120; ++i) {
    listing += entry_a;
  }
  dir.write("P", listing);
  dir.write("U", upload_a + upload_c);
}

std::string seconds_line_of(const std::vector<std::string>& screen) {
  return screen.size() > 15 && screen[15] == " DarTolk took     1 seconds to run."
             ? screen[15]
             : " DarTolk took     0 seconds to run.";
}

// On a console without ANSI.SYS (DOSBox's, whose own ANSI does not say it is there, FreeDOS
// and MS-DOS 4.00 as booted here) the screen is driven through the BIOS; had the sequences
// been written, the screen would show them.
TEST(SystemDosTest, DrivesAConsoleWithoutAnsiThroughTheBios) {
  SKIP_UNLESS_DOS();
  scratch_dir dir;
  write_120_entries(dir);
  const std::vector<std::string> screen = screen_after_run({"P", "U", "O"}, dir.root());
  EXPECT_EQ(screen, screen_of_120(seconds_line_of(screen)));
  EXPECT_EQ(read_file(dir.path("O")), kept_c);
}

// With ANSI.SYS loaded the sequences are written to it. To tell which way the screen was
// driven, ANSI.SYS is told to save the cursor before the run and to restore it after: the
// run's own save, after "Lines read: ", replaced that one, and the "#" written after the
// restore lands there, over the count's first digit. Through the BIOS it would land where the
// cursor stood before the run, on the row above.
TEST(SystemDosTest, DrivesAConsoleWithAnsiSysThroughItsSequences) {
  SKIP_UNLESS_REAL_DOS("cannot load ANSI.SYS");
  if (dos_setup() == dos_kind::freedos) {
    GTEST_SKIP() << "ANSI.SYS is MS-DOS 4.00's";
  }
  scratch_dir dir;
  write_120_entries(dir);
  const dos_run_result result = run_on_real_dos(
      {"P", "U", "O"}, dir.root(),
      {.console = true, .before = "\\e[6;1H\\e[s", .after = "\\e[u#", .ansi_driver = true});
  std::vector<std::string> rows = screen_of_120(seconds_line_of(result.screen));
  rows[6] = "      Lines read: #20";
  EXPECT_EQ(result.screen, rows);
  EXPECT_EQ(read_file(dir.path("O")), kept_c);
}

// A board's workload of the size the benchmark calls 1 MB: a private listing of 2000 lines,
// 1500 of them entry lines, and an upload list of lines of 53 characters, one in ten of them
// private. The listing is read from DARTOLK_COUNT_WORKLOAD's PRIVATE.DIR and UPLOAD.LST when
// that folder is given, so that the benchmark counts the program of this machine on the same
// bytes.
struct counted_workload {
  std::string listing;
  std::string upload;
  std::string keep;  // one bit a line, lowest first: whether the line is kept
  std::string output;
};

counted_workload board_workload(int upload_lines) {
  counted_workload w;
  if (const char* folder = std::getenv("DARTOLK_COUNT_WORKLOAD")) {
    w.listing = read_file(std::string(folder) + "/PRIVATE.DIR");
    w.upload = read_file(std::string(folder) + "/UPLOAD.LST");
    w.keep = read_file(std::string(folder) + "/UPLOAD.KEEP");
    return w;
  }
  // Names of three to eight letters and digits and an extension, as boards have them, each
  // number's own: up to five letters drawn from the number, then its three digits in base 36.
  const auto name = [](unsigned number) {
    const std::string digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text;
    for (unsigned seed = number * 2654435761U; text.size() < number % 6;
         seed = seed * 1103515245 + 12345) {
      text += digits[10 + (seed >> 16) % 26];
    }
    for (const unsigned place : {36U * 36, 36U, 1U}) {
      text += digits[number / place % 36];
    }
    text += number % 2 == 0 ? ".ZIP" : ".ARJ";
    return text + std::string(13 - text.size(), ' ');
  };
  for (unsigned line = 0; line < 2000; ++line) {
    w.listing += line % 4 == 3 ? std::string(31, ' ') + "| more of the description\r\n"
                               : name(line) + "   12345  01-02-93  a private upload\r\n";
  }
  w.keep.assign(static_cast<std::size_t>(upload_lines + 7) / 8, '\0');
  for (unsigned line = 0; line < static_cast<unsigned>(upload_lines); ++line) {
    const unsigned number = line % 10 == 3 ? (line * 7) % 2000 / 4 * 4 : 2000 + line;
    const std::string text = name(number) + std::string(40, 'd');
    w.upload += text + "\r\n";
    if (line % 10 != 3) {
      w.output += text + "\r\n\r\n";
      w.keep[line / 8] = static_cast<char>(w.keep[line / 8] | 1 << line % 8);
    }
  }
  return w;
}

// Instructions that a run of DARTOLK.COM executes for each upload byte, with what its INT 21h
// calls take (DOS and the BIOS below it) apart: counted on a Pentium whose time stamp
// counter counts instructions, for a run on the 1 MB list and for one on a one-line list
// with the same private listing, whose difference is the cost of the lines, and for the
// floor copy (bench/dos_floor_copy.cpp), which reads and writes the same bytes in the same
// blocks with no search and no lookup, on the 1 MB list. A change that slows the lines on
// DOS past the bound below fails here (DEVELOPING.md gives today's figures with their
// command). SHARE changes nothing of the program's own, and the count is made without it.
TEST(SystemDosTest, CountsTheInstructionsOfEachUploadByte) {
  SKIP_UNLESS_REAL_DOS("has no processor that counts instructions");
  if (dos_setup() == dos_kind::msdos4_share) {
    GTEST_SKIP() << "counted on MS-DOS 4.00 without SHARE";
  }
  const counted_workload large = board_workload(18182);
  const std::string first_line = large.upload.substr(0, large.upload.find('\n') + 1);
  struct counted {
    std::uint64_t total = 0;
    std::uint64_t in_dos = 0;
    std::uint64_t own() const { return total - in_dos; }
  };
  // DARTOLK.COM on the list and on its first line, and the floor copy on the list, all run
  // before any is checked, so that the batch step records all three.
  std::string written[3];
  dos_run_result results[3];
  for (int which = 0; which < 3; ++which) {
    scratch_dir dir;
    dir.write("P", large.listing);
    dir.write("U", which == 1 ? first_line : large.upload);
    dir.write("K", large.keep);
    results[which] =
        which == 2 ? run_on_real_dos({"U", "K", "O"}, dir.root(),
                                     {.program = DARTOLK_DOS_FLOOR, .count_instructions = true})
                   : run_on_real_dos({"P", "U", "O"}, dir.root(), {.count_instructions = true});
    written[which] = read_file(dir.path("O"));
  }
  counted runs[3];
  for (int which = 0; which < 3; ++which) {
    ASSERT_EQ(results[which].run.status, 0) << results[which].run.err;
    runs[which] = {results[which].instructions, results[which].dos_instructions};
    ASSERT_GT(runs[which].total, runs[which].in_dos);
  }
  if (!large.output.empty()) {
    EXPECT_EQ(written[0], large.output);
  }
  EXPECT_EQ(written[2], written[0]) << "the floor copy writes the program's bytes";
  const double bytes = static_cast<double>(large.upload.size());
  const double further = static_cast<double>(large.upload.size() - first_line.size());
  const double own_per_byte = static_cast<double>(runs[0].own() - runs[1].own()) / further;
  const double dos_per_byte = static_cast<double>(runs[0].in_dos - runs[1].in_dos) / further;
  std::printf(
      "%s, %zu upload bytes: %llu instructions, %llu of them in INT 21h calls; with a one-line "
      "upload list %llu and %llu; the floor copy %llu and %llu. Each further byte: %.2f the "
      "program's own, %.2f in DOS. Each byte: the program's own %.2f, the floor copy's own "
      "%.2f.\n",
      dos_setup_name(), large.upload.size(), static_cast<unsigned long long>(runs[0].total),
      static_cast<unsigned long long>(runs[0].in_dos),
      static_cast<unsigned long long>(runs[1].total),
      static_cast<unsigned long long>(runs[1].in_dos),
      static_cast<unsigned long long>(runs[2].total),
      static_cast<unsigned long long>(runs[2].in_dos), own_per_byte, dos_per_byte,
      static_cast<double>(runs[0].own()) / bytes, static_cast<double>(runs[2].own()) / bytes);
  EXPECT_LE(own_per_byte, 9.0);
}

}  // namespace
