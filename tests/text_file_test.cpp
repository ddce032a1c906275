// The reading and writing rules of DOS text files, on real files.
#include "text_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>  // sleep_for
#include <vector>

#include "system/output_list.h"
#include "test_files.h"

namespace {

using namespace std::string_literals;

// Every piece that read_text_piece gives for the file.
std::vector<std::string> pieces_of(const std::string& path, std::size_t limit) {
  auto input = std::make_unique<text_input>();
  EXPECT_TRUE(open_text_input(*input, path.c_str()));
  std::vector<std::string> pieces;
  // An empty piece doesn't end the loop, because only the missing value does: the file of three
  // NULs gives one empty piece and then the end.
  while (const auto piece = read_text_piece(limit, *input)) {
    // The limit counts one place more than a piece may fill, so at limit 60 a piece has at most 59
    // characters, its LF included.
    EXPECT_LT(piece->size(), limit);
    pieces.emplace_back(*piece);
  }
  EXPECT_EQ(read_text_piece(limit, *input), std::nullopt) << "the end stays the end";
  close(input->fd);
  return pieces;
}

std::vector<std::string> pieces_of_bytes(const std::string& bytes, std::size_t limit) {
  // The folder must outlive the reading: it is removed only after the return value has been made,
  // and the pieces are strings that no longer need the file.
  scratch_dir dir;
  return pieces_of(dir.write("in", bytes), limit);
}

// A line of `length` letters as pieces of at most `most` characters, the last with LF.
std::vector<std::string> split_line(std::size_t length, std::size_t most) {
  // The LF is added before the cutting and takes a place like any letter. With `most` 59, a length
  // of 58 gives one full piece, 59 gives the letters and then a lone LF, and 0 gives just the LF.
  std::string line(length, 's');
  line += '\n';
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < line.size(); at += most) {
    pieces.push_back(line.substr(at, most));
  }
  return pieces;
}

struct read_case {
  const char* title;
  std::string bytes;
  std::size_t limit;
  std::vector<std::string> pieces;
};

// At limit 60, 59 letters fill a piece and push the LF into the next one, while 58 leave it the
// last place. Both strings stand before the table because its initialization copies them.
const std::string letters_59(59, 'x');
const std::string letters_58(58, 'x');

// Texts with a NUL need the `s` suffix, as a plain literal would end at the NUL. In the case "a
// NUL does not end the reading", the first piece takes "a", the NUL and 57 letters but shows only
// "a"; the 58th letter then opens "xyz".
const std::vector<read_case> read_cases = {
    {"CR LF is one LF", "abc\r\n", 60, {"abc\n"}},
    {"59 characters and CR LF", letters_59 + "\r\n", 60, {letters_59, "\n"}},
    {"58 characters and CR LF fill a piece", letters_58 + "\r\n", 60, {letters_58 + "\n"}},
    {"59 characters and a bare LF", letters_59 + "\n", 60, {letters_59, "\n"}},
    {"130 characters",
     std::string(130, 'y') + "\r\n",
     60,
     {std::string(59, 'y'), std::string(59, 'y'), std::string(12, 'y') + "\n"}},
    {"149 characters at the larger limit",
     std::string(149, 'z') + "\r\n",
     150,
     {std::string(149, 'z'), "\n"}},
    {"a bare LF ends a line", "a\nb\r\n", 60, {"a\n", "b\n"}},
    {"a lone CR is kept", "a\rb\r\n", 60, {"a\rb\n"}},
    {"a CR before CR LF is kept", "\r\r\n", 60, {"\r\n"}},
    {"a lone CR in the last place", letters_58 + "\rx\r\n", 60, {letters_58 + "\r", "x\n"}},
    {"a CR at the end of the file", "a\r", 60, {"a\r"}},
    {"a last line without LF", "one\r\ntwo", 60, {"one\n", "two"}},
    {"nothing after Ctrl-Z",
     "a\r\nb\x1a"
     "c\r\nd\r\n",
     60,
     {"a\n", "b"}},
    {"a CR before Ctrl-Z is lone", "a\r\x1a\n", 60, {"a\r"}},
    {"only Ctrl-Z", "\x1a\r\n", 60, {}},
    {"an empty file", "", 60, {}},
    {"only CRs", "\r\r\r", 60, {"\r\r\r"}},
    {"a NUL ends the piece as a string", "ab\0cd\r\nef\r\n"s, 60, {"ab", "ef\n"}},
    {"a NUL does not end the reading", "a\0"s + letters_58 + "yz\r\n", 60, {"a", "xyz\n"}},
    {"only NULs", "\0\0\0"s, 60, {""}},
};

// Names the case in test names and failure messages in place of its bytes.
void PrintTo(const read_case& c, std::ostream* os) { *os << c.title; }

class ReadTest : public testing::TestWithParam<read_case> {};

TEST_P(ReadTest, GivesThePiecesOfTheRules) {
  EXPECT_EQ(pieces_of_bytes(GetParam().bytes, GetParam().limit), GetParam().pieces);
}

// Titles must still differ once test_name has turned their spaces and signs into underscores,
// since GoogleTest refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(Rules, ReadTest, testing::ValuesIn(read_cases),
                         [](const testing::TestParamInfo<read_case>& param) {
                           return test_name(param.param.title);
                         });

// A CR LF pair reads the same wherever the disk blocks split the file: after a first line
// of `shift` characters, lines that fill a piece with their LF put a CR LF at every offset
// of the first block's end in turn.
TEST(ReadTest, LineEndsAcrossBlockBoundaries) {
  scratch_dir dir;
  for (const std::size_t limit : {std::size_t{60}, std::size_t{150}}) {
    // With its CR LF such a line takes exactly `limit` bytes in the file, and with its LF alone it
    // fills a piece of `limit` - 1 characters.
    const std::string full_line(limit - 2, 'a');
    std::string lines;
    while (lines.size() < TEXT_BLOCK_SIZE + limit) {
      lines += full_line + "\r\n";
    }
    for (std::size_t shift = 0; shift < limit; ++shift) {
      const std::string path = dir.write("in", std::string(shift, 's') + "\r\n" + lines);
      std::vector<std::string> expected = split_line(shift, limit - 1);
      // The division is exact, as each line added `limit` bytes, and so gives the number of full
      // lines.
      expected.resize(expected.size() + lines.size() / limit, full_line + "\n");
      ASSERT_EQ(pieces_of(path, limit), expected) << "limit " << limit << ", shift " << shift;
    }
  }
}

TEST(ReadTest, WaitsForTheRestOfAShortRead) {
  if (on_windows()) {
    GTEST_SKIP() << "a pipe cannot be opened by name on Windows";
  }
  int ends[2];
  ASSERT_TRUE(make_pipe(ends));
  std::vector<std::string> pieces;
  {
    const background_work writer([&ends] {
      EXPECT_EQ(write(ends[1], "abc\r", 4), 4);
      // The pause makes it likely that the first read ends on the CR, which can't be judged until
      // the next byte comes. If the reader is late and gets everything at once, the result is the
      // same.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(write(ends[1], "\ndef\r\n", 6), 6);
      // Without this close the reader would never see the end of the pipe, and pieces_of would not
      // return.
      close(ends[1]);
    });
    pieces = pieces_of("/dev/fd/" + std::to_string(ends[0]), 60);
  }
  close(ends[0]);
  EXPECT_EQ(pieces, (std::vector<std::string>{"abc\n", "def\n"}));
}

// Nothing is read after a Ctrl-Z: the reading ends there although the writer of the pipe
// keeps it open, and it would wait for the writer if it read again.
TEST(ReadTest, ReadsNothingAfterACtrlZ) {
  if (on_windows()) {
    GTEST_SKIP() << "a pipe cannot be opened by name on Windows";
  }
  int ends[2];
  ASSERT_TRUE(make_pipe(ends));
  std::atomic<bool> done = false;
  std::atomic<bool> gave_up = false;  // the writer closed the pipe while the reader waited
  std::vector<std::string> pieces;
  {
    const background_work writer([&] {
      // The literal is split after the Ctrl-Z because "c" is a hexadecimal digit and would be
      // taken into the escape.
      EXPECT_TRUE(write_all(ends[1],
                            "a\r\nb\x1a"
                            "c\r\n"));
      // The wait is bounded at 100 times 50 ms, so a reader that reads on gets the pipe's end
      // after about five seconds and the test fails in place of hanging.
      for (int wait = 0; wait < 100 && !done; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      gave_up = !done;
      close(ends[1]);
    });
    pieces = pieces_of("/dev/fd/" + std::to_string(ends[0]), 60);
    // This must be set inside the block: the writer's end waits for its thread, which would
    // otherwise run its full wait and report that it gave up.
    done = true;
  }
  close(ends[0]);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a\n", "b"}));
  EXPECT_FALSE(gave_up) << "the reader read on after the Ctrl-Z";
}

struct field_case {
  std::string text;
  std::string bytes;  // as stored in the file
};

const std::string letters_53(53, 'q');
const std::string letters_54(54, 'q');

// The texts are set to the right in 54 places, with the LF counted as one: "x" and its LF get 52
// spaces. A longer text is cut at 54, so 54 letters lose their LF and only the closing CR LF
// remains.
const std::vector<field_case> field_cases = {
    {"x\n", std::string(52, ' ') + "x\r\n\r\n"},  {"\n", std::string(53, ' ') + "\r\n\r\n"},
    {letters_53 + "\n", letters_53 + "\r\n\r\n"}, {letters_54 + "\n", letters_54 + "\r\n"},
    {letters_54 + "tail", letters_54 + "\r\n"},   {"a\rb", std::string(51, ' ') + "a\rb\r\n"},
    {"", std::string(54, ' ') + "\r\n"},
};

TEST(WriteTest, WritesFieldsWithDosLineEnds) {
  scratch_dir dir;
  for (const field_case& c : field_cases) {
    auto output = std::make_unique<text_output>();
    const std::string path = dir.path("out");
    ASSERT_TRUE(open_text_output(*output, path.c_str()));
    ASSERT_TRUE(empty_output_list(-1));
    write_text_field(*output, c.text, 54);
    close_text_output(*output);
    // Every case uses the same path, so comparing the whole file also shows bytes left over from
    // the case before.
    EXPECT_EQ(read_file(path), c.bytes) << "for the text " << testing::PrintToString(c.text);
  }
}

TEST(WriteTest, KeepsEveryFieldOverManyBlocks) {
  scratch_dir dir;
  auto output = std::make_unique<text_output>();
  const std::string path = dir.path("out");
  ASSERT_TRUE(open_text_output(*output, path.c_str()));
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string number = std::to_string(i);
    write_text_field(*output, number + "\n", 10);
    // The LF takes one of the ten places, which leaves nine for the number: 7 gets eight spaces.
    // Numbers here have at most five digits, so the subtraction can't wrap around.
    expected += std::string(9 - number.size(), ' ') + number + "\r\n\r\n";
  }
  close_text_output(*output);
  EXPECT_EQ(read_file(path), expected);
}

}  // namespace
