// Runs of the built program: arguments and input files in, standard output, standard
// error, exit status and every file afterwards checked byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "private/listing.h"
#include "test_files.h"
#include "text_file.h"

namespace {

using namespace std::string_literals;

const std::string contact = DARTOLK_CONTACT_NUMBER;
const std::string invoked = invoked_as();
const std::string usage =
    "Incorrect number of arguments.\n\n"
    "Correct format: DarTolk input1 input2 outputfile\n"
    " Where: Input1 is the private directory\n"
    "        Input2 is the Dartolk output filename\n"
    "        Outputfile is the output filename.\n"
    "DarTolk is a PCBoard utility to delete private files\n"
    "        from the output of Lumox by Varnel " +
    contact +
    ".\n"
    "        (See DarTolk.DOC for more informaton.)\n";
// The report of a complete run of P, U and O from the text after "Lines read: " on.
std::string complete_run(const std::string& total_bytes, const std::string& after_lines_read) {
  return expected_report({"P", "U", "O"}, total_bytes, after_lines_read);
}

std::string repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) {
    all += text;
  }
  return all;
}

// "50100150..." as the counter writes them one after another into a file.
std::string counters_up_to(int last) {
  std::string digits;
  for (int n = 50; n <= last; n += 50) {
    digits += std::to_string(n);
  }
  return digits;
}

struct run_case {
  const char* title;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;  // made in the run's directory
  std::string out;  // "{seconds}" stands for the elapsed-time field, "    0" or "    1"
  std::string err;
  int status;
  std::optional<std::string> output;  // the output list afterwards; nullopt: not created
  std::string output_name = "O";
  // Where the case exists: every system, or only POSIX, or only Windows and DOS, and why.
  enum { all, posix, windows_and_dos } systems = all;
  const char* why = "";
};

const std::string entry_a = "A.ZIP             100  01-02-93  first\r\n";
const std::string entry_b = "B.ZIP             200  01-03-93  second\r\n";
const std::string upload_a = "A.ZIP        kept out\r\n";
const std::string upload_c = "C.ZIP        kept in\r\n";
const std::string kept_c = std::string(33, ' ') + "C.ZIP        kept in\r\n\r\n";

// A listing of `pieces` blank lines, read by a build whose table has `slots` slots: a
// complete run while they fit, else the limit message in place of the piece after the last
// slot. The report on a pipe is buffered, and the abnormal end drops it.
run_case blank_listing_case(const char* title, std::size_t pieces, std::size_t slots) {
  const std::string listing = repeat("\r\n", static_cast<int>(pieces));
  if (pieces > slots) {
    return {title,
            {"P", "U", "O"},
            {{"P", listing}, {"U", upload_a}},
            "",
            CLEAR_SCREEN + SAVE_CURSOR + repeat(RESTORE_CURSOR, static_cast<int>(slots / 50)) +
                limit_message(slots) + ABNORMAL_END,
            3,
            ""};
  }
  const int count = static_cast<int>(pieces);
  return {title,
          {"P", "U", "O"},
          {{"P", listing}, {"U", ""}},
          complete_run(std::to_string(2 * pieces),
                       counters_up_to(count) + std::to_string(count) +
                           "\n\n Total private files found = 0"
                           "\n Sorting the private files....."
                           "\n\n Extracting the private files from the upload list.....\n"),
          CLEAR_SCREEN + SAVE_CURSOR + repeat(RESTORE_CURSOR, count / 50 + 1),
          0,
          ""};
}

std::vector<run_case> run_cases() {
  const std::string listing = entry_a + entry_b;
  const std::string upload = upload_a + upload_c;
  const std::string found_two =
      "2\n\n Total private files found = 2"
      "\n Sorting the private files....."
      "\n\n Extracting the private files from the upload list.....\n"
      "A.ZIP        extracted from upload list.\n";
  const std::string empty_run =
      "0\n\n Total private files found = 0"
      "\n Sorting the private files....."
      "\n\n Extracting the private files from the upload list.....\n";
  const std::string only_final_count = CLEAR_SCREEN + SAVE_CURSOR + RESTORE_CURSOR;
  const std::string found_two_kept_all =
      "2\n\n Total private files found = 2"
      "\n Sorting the private files....."
      "\n\n Extracting the private files from the upload list.....\n";
  const std::string one_piece_none_found =
      "1\n\n Total private files found = 0"
      "\n Sorting the private files....."
      "\n\n Extracting the private files from the upload list.....\n";
  const std::string two_pieces_one_found =
      "2\n\n Total private files found = 1"
      "\n Sorting the private files....."
      "\n\n Extracting the private files from the upload list.....\n"
      "A.ZIP        extracted from upload list.\n";
  std::string ascending;  // every byte value in turn: the text ends at the Ctrl-Z, 0x1a
  std::string descending;
  for (int byte = 0; byte < 256; ++byte) {
    ascending += static_cast<char>(byte);
    descending += static_cast<char>(255 - byte);
  }
  const std::string past_ctrl_z = descending.substr(0, 229);  // 0xff down to 0x1b
  const std::string q_59(59, 'q');
  const std::string entry_149 = entry_a.substr(0, 38) + std::string(111, 'x');
  return {
      {"no arguments", {}, {}, "", usage + ABNORMAL_END, 3, std::nullopt},
      {"two arguments",
       {"P", "U"},
       {{"P", listing}, {"U", upload}},
       "",
       usage + ABNORMAL_END,
       3,
       std::nullopt},
      {"four arguments",
       {"P", "U", "O", "X"},
       {{"P", listing}, {"U", upload}},
       "",
       usage + ABNORMAL_END,
       3,
       std::nullopt},
      {"upload list missing",
       {"P", "U", "O"},
       {{"P", listing}},
       "",
       invoked + " couldn't open to read Dartolk output file: U\n" + ABNORMAL_END,
       3,
       std::nullopt},
      {"both inputs missing",
       {"P", "U", "O"},
       {},
       "",
       invoked + " couldn't open to read Dartolk output file: U\n" + ABNORMAL_END,
       3,
       std::nullopt},
      {"private listing missing",
       {"P", "U", "O"},
       {{"U", upload}},
       "",
       invoked + " couldn't open to read private file: P\n" + ABNORMAL_END,
       3,
       std::nullopt},
      {"output list in a missing directory",
       {"P", "U", "nowhere/O"},
       {{"P", listing}, {"U", upload}},
       "",
       invoked + " couldn't open to write file: nowhere/O\n" + ABNORMAL_END,
       3,
       std::nullopt},
      {"private file kept out",
       {"P", "U", "O"},
       {{"P", listing}, {"U", upload}},
       complete_run("81", found_two),
       only_final_count,
       0,
       kept_c},
      {"existing output list truncated",
       {"P", "U", "O"},
       {{"P", listing}, {"U", upload}, {"O", repeat("longer old contents\r\n", 9)}},
       complete_run("81", found_two),
       only_final_count,
       0,
       kept_c},
      {"empty inputs",
       {"P", "U", "O"},
       {{"P", ""}, {"U", ""}},
       complete_run("0", empty_run),
       only_final_count,
       0,
       ""},
      {"counter every 50 pieces",
       {"P", "U", "O"},
       {{"P", repeat("x\r\n", 120)}, {"U", ""}},
       complete_run("360",
                    "50100120\n\n Total private files found = 0"
                    "\n Sorting the private files....."
                    "\n\n Extracting the private files from the upload list.....\n"),
       CLEAR_SCREEN + SAVE_CURSOR + RESTORE_CURSOR + RESTORE_CURSOR + RESTORE_CURSOR,
       0,
       ""},
      blank_listing_case("a full table of pieces is read", MAX_PRIVATE_LINES, MAX_PRIVATE_LINES),
      blank_listing_case("one piece more stops the run", MAX_PRIVATE_LINES + 1, MAX_PRIVATE_LINES),
      {"private listing unreadable",
       {".", "U", "O"},
       {{"U", upload}},
       "",
       CLEAR_SCREEN + SAVE_CURSOR + invoked + " couldn't read file: .\n" + ABNORMAL_END,
       3,
       "",
       "O",
       run_case::posix,
       "a directory cannot be opened on Windows or DOS, as the next case shows"},
      {"private listing a directory, on Windows and DOS",
       {".", "U", "O"},
       {{"U", upload}},
       "",
       invoked + " couldn't open to read private file: .\n" + ABNORMAL_END,
       3,
       std::nullopt,
       "O",
       run_case::windows_and_dos,
       "a directory opens on POSIX, and its reading fails"},
      {"upload list unreadable",
       {"P", ".", "O"},
       {{"P", listing}},
       "",
       CLEAR_SCREEN + SAVE_CURSOR + RESTORE_CURSOR + invoked + " couldn't read file: .\n" +
           ABNORMAL_END,
       3,
       "",
       "O",
       run_case::posix,
       "a directory cannot be opened on Windows or DOS, as the next case shows"},
      {"upload list a directory, on Windows and DOS",
       {"P", ".", "O"},
       {{"P", listing}},
       "",
       invoked + " couldn't open to read Dartolk output file: .\n" + ABNORMAL_END,
       3,
       std::nullopt,
       "O",
       run_case::windows_and_dos,
       "a directory opens on POSIX, and its reading fails"},
      {"output list on a full disk",
       {"P", "U", "/dev/full"},
       {{"P", listing}, {"U", upload}},
       "",
       CLEAR_SCREEN + SAVE_CURSOR + RESTORE_CURSOR + invoked + " couldn't write file: /dev/full\n" +
           ABNORMAL_END,
       3,
       std::nullopt,
       "/dev/full",
       run_case::posix,
       "Windows and DOS have no device that is always full; DOS fills a small disk instead"},
      {"upload list of NULs",
       {"P", "U", "O"},
       {{"P", listing}, {"U", "\0\0\0"s}},
       complete_run("81", found_two_kept_all),
       only_final_count,
       0,
       std::string(54, ' ') + "\r\n"},
      {"upload list of CRs",
       {"P", "U", "O"},
       {{"P", listing}, {"U", "\r\r\r"}},
       complete_run("81", found_two_kept_all),
       only_final_count,
       0,
       std::string(51, ' ') + "\r\r\r\r\n"},
      {"upload list of Ctrl-Z",
       {"P", "U", "O"},
       {{"P", listing}, {"U", "\x1a\x1a"}},
       complete_run("81", found_two_kept_all),
       only_final_count,
       0,
       ""},
      {"upload list of every byte upwards",
       {"P", "U", "O"},
       {{"P", listing}, {"U", ascending}},
       complete_run("81", found_two_kept_all),
       only_final_count,
       0,
       std::string(54, ' ') + "\r\n" + std::string(39, ' ') + ascending.substr(11, 15) + "\r\n"},
      {"upload list of every byte downwards",
       {"P", "U", "O"},
       {{"P", listing}, {"U", descending}},
       complete_run("81", found_two_kept_all),
       only_final_count,
       0,
       past_ctrl_z.substr(0, 54) + "\r\n" + past_ctrl_z.substr(59, 54) + "\r\n" +
           past_ctrl_z.substr(118, 54) + "\r\n" + "  " + past_ctrl_z.substr(177) + "\r\n"},
      {"private listing of every byte downwards",
       {"P", "U", "O"},
       {{"P", descending}, {"U", upload_c}},
       complete_run("256",
                    "2\n\n Total private files found = 0"
                    "\n Sorting the private files....."
                    "\n\n Extracting the private files from the upload list.....\n"),
       only_final_count,
       0,
       kept_c},
      {"private listing of NULs",
       {"P", "U", "O"},
       {{"P", "\0\0\0"s}, {"U", upload_c}},
       complete_run("3", one_piece_none_found),
       only_final_count,
       0,
       kept_c},
      {"private listing of CRs",
       {"P", "U", "O"},
       {{"P", "\r\r\r"}, {"U", upload_c}},
       complete_run("3", one_piece_none_found),
       only_final_count,
       0,
       kept_c},
      {"private listing of Ctrl-Z",
       {"P", "U", "O"},
       {{"P", "\x1a" + entry_a}, {"U", upload_c}},
       complete_run("41",
                    "0\n\n Total private files found = 0"
                    "\n Sorting the private files....."
                    "\n\n Extracting the private files from the upload list.....\n"),
       only_final_count,
       0,
       kept_c},
      {"entry line of 149 characters",
       {"P", "U", "O"},
       {{"P", entry_149 + "\r\n"}, {"U", upload_a + upload_c}},
       complete_run("151", two_pieces_one_found),
       only_final_count,
       0,
       kept_c},
      {"entry line of 150 characters",
       {"P", "U", "O"},
       {{"P", entry_149 + "y\r\n"}, {"U", upload_a + upload_c}},
       complete_run("152", two_pieces_one_found),
       only_final_count,
       0,
       kept_c},
      {"upload line of 59 characters",
       {"P", "U", "O"},
       {{"P", listing}, {"U", q_59 + "\r\n"}},
       complete_run("81", found_two_kept_all),
       only_final_count,
       0,
       q_59.substr(0, 54) + "\r\n" + std::string(53, ' ') + "\r\n\r\n"},
      {"upload line of 60 characters",
       {"P", "U", "O"},
       {{"P", listing}, {"U", q_59 + "q\r\n"}},
       complete_run("81", found_two_kept_all),
       only_final_count,
       0,
       q_59.substr(0, 54) + "\r\n" + std::string(52, ' ') + "q\r\n\r\n"},
      {"output list is the upload list",
       {"P", "U", "U"},
       {{"P", listing}, {"U", upload}},
       "",
       invoked + " won't overwrite input file: U\n" + ABNORMAL_END,
       3,
       upload,
       "U"},
      {"output list is the private listing",
       {"P", "U", "./P"},
       {{"P", listing}, {"U", upload}},
       "",
       invoked + " won't overwrite input file: ./P\n" + ABNORMAL_END,
       3,
       listing,
       "P"},
  };
}

// Names the case in failure messages in place of its bytes.
void PrintTo(const run_case& c, std::ostream* os) { *os << c.title; }

class RunTest : public testing::TestWithParam<run_case> {};

void expect_report(const std::string& actual, const std::string& expected) {
  const std::string::size_type at = expected.find("{seconds}");
  if (at == std::string::npos) {
    EXPECT_EQ(actual, expected);
    return;
  }
  // The clock has one-second steps, so a short run takes 0 or 1 seconds.
  std::string in_one_second = expected;
  std::string in_no_time = expected;
  in_one_second.replace(at, 9, "    1");
  in_no_time.replace(at, 9, "    0");
  EXPECT_EQ(actual, actual == in_one_second ? in_one_second : in_no_time);
}

bool on_posix() { return !on_windows() && !on_dos(); }

// Skips a case that cannot exist on the system the tests run on, saying why.
#define SKIP_UNLESS_ON_THIS_SYSTEM(c)                                                            \
  if ((c).systems == run_case::posix ? !on_posix()                                               \
                                     : (c).systems == run_case::windows_and_dos && on_posix()) { \
    GTEST_SKIP() << (c).why;                                                                     \
  }

void expect_run(const run_case& c, const run_options& options) {
  scratch_dir dir;
  for (const auto& [name, bytes] : c.files) {
    dir.write(name, bytes);
  }
  const run_result result = run_program(c.args, dir.root(), options);
  expect_report(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.status, c.status);
  for (const auto& [name, bytes] : c.files) {
    if (name != c.output_name) {
      EXPECT_EQ(read_file(dir.path(name)), bytes) << name << " changed";
    }
  }
  if (c.output_name.starts_with("/")) {
    return;
  }
  if (c.output) {
    EXPECT_EQ(read_file(dir.path(c.output_name)), *c.output);
  } else {
    EXPECT_FALSE(file_exists(dir.path(c.output_name)));
  }
}

TEST_P(RunTest, GivesTheExactReportStatusAndFiles) {
  SKIP_UNLESS_ON_THIS_SYSTEM(GetParam());
  expect_run(GetParam(), {});
}

// What can be run only on POSIX is skipped elsewhere with the reason.
#define SKIP_UNLESS_POSIX(why) \
  if (!on_posix()) {           \
    GTEST_SKIP() << (why);     \
  }

// Every read and write of the files may move fewer bytes than asked, or be interrupted:
// the run gives the same bytes all the same.
TEST_P(RunTest, GivesTheSameWhenReadsAndWritesAreCutShort) {
  if (on_dos()) {
    GTEST_SKIP() << "no DOS build has its reads and writes disturbed";
  }
  SKIP_UNLESS_ON_THIS_SYSTEM(GetParam());
  for (const char* seed : {"1", "2", "3"}) {
    SCOPED_TRACE(seed);
    expect_run(GetParam(), {.binary = DARTOLK_SHAKY_BINARY,
                            .environment = {std::string("DARTOLK_SHAKY=") + seed}});
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RunTest, testing::ValuesIn(run_cases()),
                         [](const testing::TestParamInfo<run_case>& param) {
                           return test_name(param.param.title);
                         });

// A build with room for 3000 names (DARTOLK_MAX_PRIVATE_LINES=3000) reads 3000 pieces and
// stops at the 3001st with its own number in the message.
TEST(RunTest, ALargerTableReadsUpToItsOwnLimit) {
  if (on_dos()) {
    GTEST_SKIP() << "a DOS build has room for 2000 names in its one 64 KiB segment, no more";
  }
  for (const std::size_t pieces : {2999U, 3000U, 3001U}) {
    SCOPED_TRACE(pieces);
    expect_run(blank_listing_case("", pieces, 3000), {.binary = DARTOLK_3000_BINARY});
  }
}

// A run that was refused with `message` before anything was written: both inputs, the
// one-entry listing and the one-line upload list, are as they were.
void expect_refused(const run_result& result, const scratch_dir& dir, const std::string& message) {
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, message + ABNORMAL_END);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(read_file(dir.path("P")), entry_a);
  EXPECT_EQ(read_file(dir.path("U")), upload_a);
}

const std::string last_night = "last night's\r\n";

// The inputs P and U of one line each, and the output list O from the night before when
// `output_existed`.
void write_inputs(const scratch_dir& dir, bool output_existed) {
  dir.write("P", entry_a);
  dir.write("U", upload_a);
  if (output_existed) {
    dir.write("O", last_night);
  }
}

// A hard or symbolic link to an input is the input itself: it must not be truncated.
void expect_link_refused(bool symbolic) {
  if (on_dos()) {
    GTEST_SKIP() << "DOS has no links; its names for one file are a DOS case of their own";
  }
  scratch_dir dir;
  dir.write("P", entry_a);
  dir.write("U", upload_a);
  const std::string link_path = dir.path("O");
  if (symbolic) {
    if (!make_symlink("U", link_path)) {
      GTEST_SKIP() << "this system made no symbolic link (wine only pretends to)";
    }
  } else {
    std::filesystem::create_hard_link(dir.path("U"), link_path);
  }
  expect_refused(run_program({"P", "U", "O"}, dir.root()), dir,
                 invoked + " won't overwrite input file: O\n");
}

TEST(RunTest, RefusesAnOutputListHardLinkedToAnInput) { expect_link_refused(false); }

TEST(RunTest, RefusesAnOutputListSymbolicallyLinkedToAnInput) { expect_link_refused(true); }

// Another program sharing the directory replaces the output list's name with a link to an
// input after the program checked the name and before it opens it: the file opened is
// checked as well, and neither input loses a byte. Wine makes hard links only.
TEST(RunTest, RefusesAnInputLinkedInPlaceOfTheOutputListAfterItsCheck) {
  if (on_dos()) {
    GTEST_SKIP() << "DOS has no links, and runs no other program while DarTolk runs";
  }
  for (const char* input : {"P", "U"}) {
    for (const bool output_existed : {false, true}) {
      SCOPED_TRACE(std::string(input) + (output_existed ? ", output list existed" : ""));
      scratch_dir dir;
      write_inputs(dir, output_existed);
      const run_result result =
          run_program({"P", "U", "O"}, dir.root(),
                      {.binary = DARTOLK_OUTPUT_SEAM_BINARY,
                       .environment = {"DARTOLK_SWAP_OUTPUT=" + dir.path(input),
                                       on_windows() ? "DARTOLK_SWAP_LINK=hard"
                                                    : "DARTOLK_SWAP_LINK=symbolic"}});
      expect_refused(result, dir, invoked + " won't overwrite input file: O\n");
    }
  }
}

// A run that cannot use a file it opened ends before writing anything: an output list that
// existed is left as it was, and one that the run created is removed again, so that no file
// is left that was not there. An input that cannot be identified is a file the run cannot
// use, reported as such, and the output list is not opened.
TEST(RunTest, LeavesNoOutputListThatWasNotThereWhenAnOpenedFileCannotBeUsed) {
  if (on_dos()) {
    GTEST_SKIP() << "the test build that fails the emptying and the identification is one "
                    "of the POSIX and Windows system layers";
  }
  const struct {
    const char* setting;
    std::string message;
  } failures[] = {
      {"DARTOLK_FAIL_EMPTY=1", invoked + " couldn't open to write file: O\n"},
      {"DARTOLK_FAIL_IDENTIFY=3", invoked + " couldn't open to write file: O\n"},
      {"DARTOLK_FAIL_IDENTIFY=1", invoked + " couldn't open to read Dartolk output file: U\n"},
      {"DARTOLK_FAIL_IDENTIFY=2", invoked + " couldn't open to read private file: P\n"},
  };
  for (const auto& failure : failures) {
    for (const bool output_existed : {false, true}) {
      SCOPED_TRACE(std::string(failure.setting) + (output_existed ? ", output list existed" : ""));
      scratch_dir dir;
      write_inputs(dir, output_existed);
      const run_result result =
          run_program({"P", "U", "O"}, dir.root(),
                      {.binary = DARTOLK_OUTPUT_SEAM_BINARY, .environment = {failure.setting}});
      expect_refused(result, dir, failure.message);
      if (output_existed) {
        EXPECT_EQ(read_file(dir.path("O")), last_night);
      } else {
        EXPECT_FALSE(file_exists(dir.path("O")));
      }
    }
  }
}

// A character device holds no file that writing could harm: /dev/null may be both the
// (empty) private listing and the output list that is thrown away.
TEST(RunTest, AllowsOneCharacterDeviceAsInputAndOutput) {
  scratch_dir dir;
  dir.write("U", upload_a);
  const std::string null_device = on_posix() ? "/dev/null" : "NUL";
  const run_result result = run_program({null_device, "U", null_device}, dir.root());
  expect_report(result.out, expected_report({null_device, "U", null_device}, "0",
                                            "0"
                                            "\n\n Total private files found = 0"
                                            "\n Sorting the private files....."
                                            "\n\n Extracting the private files from the "
                                            "upload list.....\n"));
  EXPECT_EQ(result.err, CLEAR_SCREEN + SAVE_CURSOR + RESTORE_CURSOR);
  EXPECT_EQ(result.status, 0);
}

// An output list that exists but cannot be identified might be an input: it is not opened.
TEST(RunTest, RefusesAnOutputListThatCannotBeIdentified) {
  SKIP_UNLESS_POSIX("a symbolic link to itself is a POSIX case");
  scratch_dir dir;
  dir.write("P", entry_a);
  dir.write("U", upload_a);
  ASSERT_TRUE(make_symlink("O", dir.path("O")));  // a loop: stat fails with ELOOP
  expect_refused(run_program({"P", "U", "O"}, dir.root()), dir,
                 invoked + " couldn't open to write file: O\n");
}

// Inputs of more than 4 GiB: their text ends at a Ctrl-Z, and a hole that costs no disk
// makes up the rest. The banner shows the listing's length modulo 2^32.
TEST(RunTest, ReadsInputsLongerThanFourGiB) {
  if (on_real_dos()) {
    GTEST_SKIP() << "a real kernel's disk here is FAT16, which holds no file of 2 GiB or more";
  }
  constexpr std::uintmax_t four_gib = std::uintmax_t{1} << 32;
  scratch_dir dir;
  std::filesystem::resize_file(dir.write("P", entry_a + "\x1a"), four_gib + 1000);
  std::filesystem::resize_file(dir.write("U", upload_a + upload_c + "\x1a"), four_gib + 7);
  const run_result result = run_program({"P", "U", "O"}, dir.root());
  expect_report(result.out, complete_run("1000",
                                         "1\n\n Total private files found = 1"
                                         "\n Sorting the private files....."
                                         "\n\n Extracting the private files from the upload "
                                         "list.....\n"
                                         "A.ZIP        extracted from upload list.\n"));
  EXPECT_EQ(result.err, CLEAR_SCREEN + SAVE_CURSOR + RESTORE_CURSOR);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(dir.path("O")), kept_c);
}

const std::string examples_output =
    "NEWGAME.ZIP     45678  05-10-93  Adventure game      \r\n\r\n"
    "callers.lst      8812  03-15-93  Caller log          \r\n\r\n"
    "QEDIT30.ZIP     98304  05-11-93  Text editor         \r\n\r\n"
    "PKZ204G.EXE    202574  05-12-93  Archiver            \r\n\r\n"
    "Taxes.wk1       20480  05-03-93  Spreadsheet         \r\n\r\n";

void copy_examples(const scratch_dir& dir) {
  dir.write("PRIVATE.DIR", read_file(DARTOLK_EXAMPLES "/PRIVATE.DIR"));
  dir.write("UPLOAD.LST", read_file(DARTOLK_EXAMPLES "/UPLOAD.LST"));
}

// A failed read or write, at whichever call it comes, ends the run with its message and
// status 3: never a silent short output list, never a changed input. Reads and writes are
// also cut short, so that there are many calls to fail.
TEST(RunTest, ReportsAFailedReadOrWriteAtAnyCall) {
  if (on_dos()) {
    GTEST_SKIP() << "no DOS build has its reads and writes disturbed";
  }
  const std::string listing = read_file(DARTOLK_EXAMPLES "/PRIVATE.DIR");
  const std::string upload = read_file(DARTOLK_EXAMPLES "/UPLOAD.LST");
  const struct {
    const char* setting;
    std::vector<std::string> messages;  // one of them ends every failed run
  } calls[] = {
      {"DARTOLK_FAIL_READ=",
       {invoked + " couldn't read file: PRIVATE.DIR\n",
        invoked + " couldn't read file: UPLOAD.LST\n"}},
      {"DARTOLK_FAIL_WRITE=", {invoked + " couldn't write file: OUT.LST\n"}},
  };
  for (const auto& call : calls) {
    std::vector<bool> seen(call.messages.size());
    bool completed = false;  // once k is past the last call, the run completes
    int k = 1;
    for (; k <= 1000 && !completed; ++k) {
      SCOPED_TRACE(call.setting + std::to_string(k));
      scratch_dir dir;
      copy_examples(dir);
      const run_result result =
          run_program({"PRIVATE.DIR", "UPLOAD.LST", "OUT.LST"}, dir.root(),
                      {.binary = DARTOLK_SHAKY_BINARY,
                       .environment = {"DARTOLK_SHAKY=7", call.setting + std::to_string(k)}});
      EXPECT_EQ(read_file(dir.path("PRIVATE.DIR")), listing);
      EXPECT_EQ(read_file(dir.path("UPLOAD.LST")), upload);
      if (result.status == 0) {
        EXPECT_EQ(read_file(dir.path("OUT.LST")), examples_output);
        completed = true;
        continue;
      }
      EXPECT_EQ(result.status, 3);
      const auto message = std::find_if(
          call.messages.begin(), call.messages.end(),
          [&](const std::string& m) { return result.err.ends_with(m + ABNORMAL_END); });
      ASSERT_NE(message, call.messages.end()) << result.err;
      seen[static_cast<std::size_t>(message - call.messages.begin())] = true;
      EXPECT_TRUE(examples_output.starts_with(read_file(dir.path("OUT.LST"))));
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(k, 3) << "the first calls must fail";
    EXPECT_EQ(seen, std::vector<bool>(seen.size(), true)) << "every file's failure is seen";
  }
}

// Every write of the output list but the last fills a whole block from a block boundary
// of the file, which costs the system least; the last writes the rest.
TEST(RunTest, WritesTheOutputListInWholeBlocks) {
  if (on_dos()) {
    GTEST_SKIP() << "no DOS build logs its writes";
  }
  scratch_dir dir;
  dir.write("PRIVATE.DIR", "");
  constexpr int LINES = 10000;
  dir.write("UPLOAD.LST", kept_lines(LINES).lines);
  const run_result result = run_program(
      {"PRIVATE.DIR", "UPLOAD.LST", "OUT.LST"}, dir.root(),
      {.binary = DARTOLK_SHAKY_BINARY, .environment = {"DARTOLK_WRITE_LOG=" + dir.path("writes")}});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::size_t size = LINES * (53 + 4);  // each line's CR LF, then the field's own
  ASSERT_EQ(read_file(dir.path("OUT.LST")).size(), size);
  std::string writes;
  std::size_t offset = 0;
  for (; size - offset > OUTPUT_BLOCK_SIZE; offset += OUTPUT_BLOCK_SIZE) {
    writes += std::to_string(offset) + " " + std::to_string(OUTPUT_BLOCK_SIZE) + "\n";
  }
  writes += std::to_string(offset) + " " + std::to_string(size - offset) + "\n";
  EXPECT_EQ(read_file(dir.path("writes")), writes);
}

TEST(RunTest, RunsTheBundledExamples) {
  scratch_dir dir;
  copy_examples(dir);
  const run_result result = run_program({"PRIVATE.DIR", "UPLOAD.LST", "OUT.LST"}, dir.root());
  expect_report(result.out, expected_report({"PRIVATE.DIR", "UPLOAD.LST", "OUT.LST"}, "789",
                                            "14"
                                            "\n\n Total private files found = 7"
                                            "\n Sorting the private files....."
                                            "\n\n Extracting the private files from the "
                                            "upload list.....\n"
                                            "SYSOPKEY.ZIP extracted from upload list.\n"
                                            "TESTDOOR.EXE extracted from upload list.\n"
                                            "NODELIST.Z17 extracted from upload list.\n"));
  EXPECT_EQ(result.err, CLEAR_SCREEN + SAVE_CURSOR + RESTORE_CURSOR);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(dir.path("OUT.LST")), examples_output);
}

// Windows keeps a name's letter case but finds the file by any case, and a file that
// another program holds open without sharing cannot be written: both are refused, and
// nothing is changed.
TEST(RunTest, RefusesOutputListsThatWindowsCannotWrite) {
  if (!on_windows()) {
    GTEST_SKIP() << "letter case and share modes are Windows cases";
  }
  scratch_dir dir;
  dir.write("P", entry_a);
  dir.write("U", upload_a);
  run_result result = run_program({"P", "U", "u"}, dir.root());
  EXPECT_EQ(result.err, invoked + " won't overwrite input file: u\n" + ABNORMAL_END);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(read_file(dir.path("U")), upload_a);
  dir.write("O", "held\r\n");
  {
    const held_file holder(dir.path("O"));
    result = run_program({"P", "U", "O"}, dir.root());
  }
  EXPECT_EQ(result.err, invoked + " couldn't open to write file: O\n" + ABNORMAL_END);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(read_file(dir.path("O")), "held\r\n");
  EXPECT_EQ(read_file(dir.path("U")), upload_a);
  EXPECT_EQ(read_file(dir.path("P")), entry_a);
}

// An input that another program holds open without sharing cannot be read: the run ends
// with that file's open message, and nothing is created.
TEST(RunTest, ReportsInputsThatAnotherProgramHolds) {
  if (!on_windows()) {
    GTEST_SKIP() << "share modes are a Windows case";
  }
  const struct {
    const char* held;
    std::string err;
  } cases[] = {
      {"U", invoked + " couldn't open to read Dartolk output file: U\n"},
      {"P", invoked + " couldn't open to read private file: P\n"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    dir.write("P", entry_a);
    dir.write("U", upload_a);
    run_result result;
    {
      const held_file holder(dir.path(c.held));
      result = run_program({"P", "U", "O"}, dir.root());
    }
    expect_refused(result, dir, c.err);
    EXPECT_FALSE(file_exists(dir.path("O")));
  }
}

// Names outside ASCII reach the files as they were given (UTF-8 on every system, wide
// characters at the Windows interfaces), and the banner shows them as given.
TEST(RunTest, OpensFilesNamedOutsideAscii) {
  if (on_dos()) {
    GTEST_SKIP() << "DOS names are bytes of the machine's code page, not UTF-8";
  }
  const std::string listing = "Privé.DIR";
  const std::string upload = "Ü€.LST";
  const std::string output = "Ausgabe-ß.LST";
  scratch_dir dir;
  dir.write(listing, entry_a);
  dir.write(upload, upload_a + upload_c);
  const run_result result = run_program({listing, upload, output}, dir.root());
  // The names are filled out to twelve bytes, not characters: "Ü€.LST" has 9.
  expect_report(result.out, expected_report({listing, upload, output}, "40",
                                            "1"
                                            "\n\n Total private files found = 1"
                                            "\n Sorting the private files....."
                                            "\n\n Extracting the private files from the "
                                            "upload list.....\n"
                                            "A.ZIP        extracted from upload list.\n"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(dir.path(output)), kept_c);
}

// In one log for both streams, as `> LOG 2>&1` makes it for a nightly run, every control
// sequence lands as it is written, first of all the clear, and the report, buffered for a
// file, follows them; a failure's message is there in full before the run ends.
TEST(RunTest, WritesBothStreamsToOneLogInTheOrderWritten) {
  if (on_dos()) {
    GTEST_SKIP() << "DOS redirects standard output alone; the DOS helper keeps two files";
  }
  scratch_dir dir;
  copy_examples(dir);
  run_result result = run_program({"PRIVATE.DIR", "UPLOAD.LST", "OUT.LST"}, dir.root(),
                                  {.out = standard_output::one_log});
  const std::string kept =
      "\n Sorting the private files....."
      "\n\n Extracting the private files from the upload list.....\n"
      "SYSOPKEY.ZIP extracted from upload list.\n"
      "TESTDOOR.EXE extracted from upload list.\n"
      "NODELIST.Z17 extracted from upload list.\n";
  EXPECT_TRUE(result.out.starts_with(CLEAR_SCREEN + SAVE_CURSOR + RESTORE_CURSOR +
                                     "\n DarTolk Version 2.0 by Varnel BBS " + contact))
      << result.out;
  EXPECT_NE(result.out.find(kept), std::string::npos) << result.out;
  EXPECT_EQ(result.status, 0);
  result = run_program({"PRIVATE.DIR", "MISSING.LST", "OUT.LST"}, dir.root(),
                       {.out = standard_output::one_log});
  EXPECT_EQ(result.out,
            invoked + " couldn't open to read Dartolk output file: MISSING.LST\n" + ABNORMAL_END);
  EXPECT_EQ(result.status, 3);
}

// The console is only a report: without it the output list is still written in full.
TEST(RunTest, CompletesTheOutputListWithoutAConsole) {
  if (on_dos()) {
    GTEST_SKIP() << "a DOS program always has its standard handles, and DOS has no pipes";
  }
  for (const standard_output out : {standard_output::closed, standard_output::reader_gone}) {
    scratch_dir dir;
    copy_examples(dir);
    const run_result result =
        run_program({"PRIVATE.DIR", "UPLOAD.LST", "OUT.LST"}, dir.root(), {.out = out});
    EXPECT_EQ(result.err, CLEAR_SCREEN + SAVE_CURSOR + RESTORE_CURSOR);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir.path("OUT.LST")), examples_output);
    EXPECT_EQ(read_file(dir.path("PRIVATE.DIR")), read_file(DARTOLK_EXAMPLES "/PRIVATE.DIR"));
    EXPECT_EQ(read_file(dir.path("UPLOAD.LST")), read_file(DARTOLK_EXAMPLES "/UPLOAD.LST"));
  }
}

// Run as a user that the permissions hold for, also when the tests run as root.
TEST(RunTest, ReportsFilesThatPermissionsKeepClosed) {
  SKIP_UNLESS_POSIX(
      "the tests cannot run as an unprivileged user on Windows; DOS has no permissions");
  const struct {
    std::vector<std::string> args;
    std::string closed;  // the file or directory that loses its permissions
    std::string err;
  } cases[] = {
      {{"P", "U", "O"}, "P", invoked + " couldn't open to read private file: P\n"},
      {{"P", "U", "O"}, "U", invoked + " couldn't open to read Dartolk output file: U\n"},
      {{"P", "U", "locked/O"}, "locked", invoked + " couldn't open to write file: locked/O\n"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    std::filesystem::permissions(dir.root(), std::filesystem::perms::all);
    dir.write("P", entry_a);
    dir.write("U", upload_a);
    std::filesystem::create_directory(dir.path("locked"));
    std::filesystem::permissions(dir.path(c.closed), c.closed == "locked"
                                                         ? std::filesystem::perms(0555)
                                                         : std::filesystem::perms::none);
    const run_result result = run_program(c.args, dir.root(), {.unprivileged = true});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err + ABNORMAL_END);
    EXPECT_EQ(result.status, 3);
    EXPECT_FALSE(file_exists(dir.path("O")));
    EXPECT_FALSE(file_exists(dir.path("locked/O")));
    std::filesystem::permissions(dir.path(c.closed), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(read_file(dir.path("P")), entry_a);
    EXPECT_EQ(read_file(dir.path("U")), upload_a);
  }
}

// A single line of 10 MB comes through as pieces of 59 characters, each a line of its own.
TEST(RunTest, StreamsOneVeryLongLine) {
  scratch_dir dir;
  dir.write("P", entry_a);
  dir.write("U", std::string(10'000'000, 'x') + "\r\n");
  const run_result result = run_program({"P", "U", "O"}, dir.root());
  EXPECT_EQ(result.status, 0);
  std::string expected;
  for (int piece = 0; piece < 169'491; ++piece) {
    expected += std::string(54, 'x') + "\r\n";
  }
  expected += std::string(22, ' ') + std::string(31, 'x') + "\r\n\r\n";
  const std::string written = read_file(dir.path("O"));
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

// What a run on a terminal with the listing of 60 entry lines P, the upload list U and the
// output list O shows before its first extracted line.
const std::string terminal_start_of_60 =
    CLEAR_SCREEN + expected_banner({"P", "U", "O"}, "2400") + SAVE_CURSOR + RESTORE_CURSOR + "50" +
    RESTORE_CURSOR + "60" +
    "\n\n Total private files found = 60"
    "\n Sorting the private files....."
    "\n\n Extracting the private files from the upload list.....\n";

// On a terminal each report call is flushed before the next control sequence, so the
// cursor is saved just after "Lines read: " and every count lands there.
TEST(RunTest, InterleavesControlSequencesAndReportOnATerminal) {
  SKIP_UNLESS_POSIX("Windows and DOS have no pseudo-terminal to run the program on");
  scratch_dir dir;
  dir.write("P", repeat(entry_a, 60));
  dir.write("U", upload_a + upload_c);
  const run_result result = run_program_on_terminal({"P", "U", "O"}, dir.root());
  expect_report(result.out, terminal_start_of_60 + "A.ZIP        extracted from upload list.\n" +
                                expected_closing());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(dir.path("O")), kept_c);
}

// On a terminal the name of every line left out is on the screen before a failure that
// comes after its line: here the first write of the output list fails, once its first block
// of 256 KiB is full, and every tenth upload line is private.
TEST(RunTest, ShowsTheNamesLeftOutBeforeAFailedWriteOnATerminal) {
  SKIP_UNLESS_POSIX("Windows and DOS have no pseudo-terminal to run the program on");
  scratch_dir dir;
  dir.write("P", repeat(entry_a, 60));
  // Lines of 53 characters: a kept one is a field of 57 bytes, so the block is full after
  // the 4,600th kept line, the upload's 5,111th, and the field that overflows it is stored
  // by the 4,604th, the 5,115th, at the latest. 511 private lines come before either.
  const std::string kept = "C.ZIP" + std::string(48, '-') + "\r\n";
  const std::string left_out = "A.ZIP       " + std::string(41, '-') + "\r\n";
  std::string upload;
  for (int line = 0; line < 12000; ++line) {
    upload += line % 10 == 5 ? left_out : kept;
  }
  dir.write("U", upload);
  const run_result result = run_program_on_terminal(
      {"P", "U", "O"}, dir.root(),
      {.binary = DARTOLK_SHAKY_BINARY, .environment = {"DARTOLK_FAIL_WRITE=1"}});
  EXPECT_EQ(result.out, terminal_start_of_60 +
                            repeat("A.ZIP        extracted from upload list.\n", 511) + invoked +
                            " couldn't write file: O\n" + ABNORMAL_END);
  EXPECT_EQ(result.status, 3);
}

// A piece is complete once its line end has arrived: with inputs from pipes whose writers
// pause after a line, the counter and the extracted line show at once, not at the end.
TEST(RunTest, ReportsEachLineOfAPausedPipeAsItArrives) {
  SKIP_UNLESS_POSIX("Windows and DOS have no FIFO and no pseudo-terminal");
  scratch_dir dir;
  ASSERT_TRUE(make_fifo(dir.path("P")));
  ASSERT_TRUE(make_fifo(dir.path("U")));
  terminal_run run = start_on_terminal({"P", "U", "O"}, dir.root());
  const int upload = open_fifo_writer(dir.path("U"), 10);  // the upload list opens first
  const int listing = open_fifo_writer(dir.path("P"), 10);
  ASSERT_GE(upload, 0);
  ASSERT_GE(listing, 0);
  const std::string fifty_entries = repeat(entry_a, 50);
  ASSERT_TRUE(write_all(listing, fifty_entries));
  EXPECT_TRUE(wait_for_screen(run, "Lines read: " + SAVE_CURSOR + RESTORE_CURSOR + "50", 10))
      << run.out;
  close(listing);
  ASSERT_TRUE(write_all(upload, upload_a));
  EXPECT_TRUE(wait_for_screen(run, "A.ZIP        extracted from upload list.\n", 10)) << run.out;
  ASSERT_TRUE(write_all(upload, upload_c));
  close(upload);
  const run_result result = finish_on_terminal(run);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(
      result.out.ends_with("\n Thanks for using Dartolk.  Send all comments and suggestions"
                           "\n to Varnel-> " +
                           contact + ".  SysOp Teskwin.\n"));
  EXPECT_EQ(read_file(dir.path("O")), kept_c);
}

}  // namespace
