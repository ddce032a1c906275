// The upload list filter: which pieces are left out and how the others are written.
#include "filter/upload_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "console.h"
#include "filter/fast_line.h"
#include "private/name_index.h"
#include "system/output_list.h"
#include "test_files.h"

namespace {

using namespace std::string_literals;

class FilterTest : public testing::Test {
 protected:
  // Filters `upload` against the stored `names`; returns the output list's bytes.
  std::string filter(const std::vector<std::string>& names, const std::string& upload) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      private_table[i] = name_key{};
      names[i].copy(private_table[i].data(), KEY_LENGTH);
    }
    auto input = std::make_unique<text_input>();
    auto output = std::make_unique<text_output>();
    EXPECT_TRUE(open_text_input(*input, dir.write("U", upload).c_str()));
    EXPECT_TRUE(open_text_output(*output, dir.path("O").c_str()));
    EXPECT_TRUE(empty_output_list(-1));
    testing::internal::CaptureStdout();
    build_name_index(names.size());
    filter_upload_list(*input, *output);
    flush_console();
    report = testing::internal::GetCapturedStdout();
    close_text_output(*output);
    close(input->fd);
    return read_file(dir.path("O"));
  }

  const std::string report_start =
      "\n Sorting the private files....."
      "\n\n Extracting the private files from the upload list.....\n";
  scratch_dir dir;
  std::string report;
};

TEST_F(FilterTest, LeavesOutPiecesThatNameAPrivateFile) {
  const std::string upload =
      "SYSOP.ZIP    45678  Sysop only\r\n"
      "sysop.zip    45678  Not the same name\r\n"
      "GAME.ZIP     12345  For everyone\r\n"
      "SYSOP.ZIP\r\n";
  EXPECT_EQ(filter({"SYSOP.ZIP   ", "OTHER.ZIP   "}, upload),
            std::string(16, ' ') + "sysop.zip    45678  Not the same name\r\n\r\n" +
                std::string(21, ' ') + "GAME.ZIP     12345  For everyone\r\n\r\n" +
                std::string(44, ' ') + "SYSOP.ZIP\r\n\r\n");
  EXPECT_EQ(report, report_start + "SYSOP.ZIP    extracted from upload list.\n");
}

TEST_F(FilterTest, WritesEveryPieceOfALongLineAsALineOfItsOwn) {
  // 80 characters: a piece of 59, cut to 54, and one of 21 with its LF.
  const std::string first = "NEWFILE.ZIP  123456  A description long enough to run";
  const std::string line = first + std::string(6, '.') + "SYSOP.ZIP   the rest!";
  ASSERT_EQ(line.size(), 80U);
  EXPECT_EQ(filter({}, line + "\r\n"),
            first + ".\r\n" + std::string(32, ' ') + "SYSOP.ZIP   the rest!\r\n\r\n");
  EXPECT_EQ(filter({"SYSOP.ZIP   "}, line + "\r\n"), first + ".\r\n");
  EXPECT_EQ(report, report_start + "SYSOP.ZIP    extracted from upload list.\n");
}

TEST_F(FilterTest, WritesBlankAndOddPiecesRightAligned) {
  EXPECT_EQ(filter({}, "\r\n"), std::string(53, ' ') + "\r\n\r\n");
  EXPECT_EQ(filter({}, "ab\0cd\r\n"s), std::string(52, ' ') + "ab\r\n");
  EXPECT_EQ(filter({}, "no line end"), std::string(43, ' ') + "no line end\r\n");
  EXPECT_EQ(filter({}, ""), "");
  EXPECT_EQ(report, report_start);
}

// The fields of one upload line by the rules: pieces of 59 characters, each cut to the 54 of
// a field; the last piece, with its CR, right-aligned in the field and an empty line after
// it when it is shorter, else cut to the field as well.
std::string fields_of(std::string line) {
  std::string fields;
  for (; line.size() >= 59; line.erase(0, 59)) {
    fields += line.substr(0, 54) + "\r\n";
  }
  if (line.size() + 1 <= 54) {
    return fields + std::string(53 - line.size(), ' ') + line + "\r\n\r\n";
  }
  return fields + line.substr(0, 54) + "\r\n";
}

// Lines of 57 to 64 characters between ordinary ones, which the fast path takes: those of a
// piece still take it, those past the piece of 59 characters are split into two pieces
// although they end within its window of 64 bytes.
TEST_F(FilterTest, SplitsLinesPastThePieceLimitBetweenOrdinaryOnes) {
  const std::string lead = "LEAD.ZIP      1234  an ordinary line of a key and a text";
  for (std::size_t length = 57; length <= 64; ++length) {
    SCOPED_TRACE(length);
    const std::string line = "F.ZIP" + std::string(length - 5, 'x');
    EXPECT_EQ(filter({}, lead + "\r\n" + line + "\r\n" + lead + "\r\n"),
              fields_of(lead) + fields_of(line) + fields_of(lead));
  }
}

// Runs of private lines and private lines scattered among kept ones, over many input
// blocks and more than one output block, in lines of every length that the fast path takes:
// each kept line is written whole, and each private one is reported in its place, across the
// passes and the output's blocks.
TEST_F(FilterTest, LeavesOutRunsAndScatteredPrivateLinesOverManyBlocks) {
  std::vector<std::string> names;
  std::string upload;
  std::string expected;
  std::string extracted;
  for (std::size_t i = 0; i < 50000; ++i) {
    const bool left_out = (i / 150) % 2 == 0 || i % 7 == 0;
    char name[16];
    std::snprintf(name, sizeof name, left_out ? "P%03zu.ZIP    " : "K%06zu.ZIP ", i % 100);
    if (left_out && names.size() < 100) {
      names.emplace_back(name);
    }
    const std::string line = name + std::string(i % 47, '-');  // 12 to 58 characters
    upload += line + "\r\n";
    if (left_out) {
      extracted += std::string(name) + " extracted from upload list.\n";
    } else if (line.size() + 1 <= OUTPUT_WIDTH) {
      expected += std::string(OUTPUT_WIDTH - line.size() - 1, ' ') + line + "\r\n\r\n";
    } else {
      expected += line.substr(0, OUTPUT_WIDTH) + "\r\n";
    }
  }
  ASSERT_GT(upload.size(), 20 * TEXT_BLOCK_SIZE);
  ASSERT_GT(expected.size(), 2 * OUTPUT_BLOCK_SIZE);
  const std::string written = filter(names, upload);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);  // whole, without a listing of the differences
  EXPECT_EQ(report.size(), report_start.size() + extracted.size());
  EXPECT_TRUE(report == report_start + extracted);
}

// A target with no vector unit searches the window for its line end a machine word at a
// time: the two searches take the same lines, whatever byte stands at whatever place of the
// window and wherever the CR LF is.
// A line is ordinary when it and its CR LF are one piece of the limit and lie within the
// window: its length then, 0 otherwise, by either search.
TEST(FastLineTest, TakesALineWithinTheLimitAndTheWindow) {
  const struct {
    std::size_t length;
    std::size_t limit;
    std::size_t ordinary;
  } cases[] = {
      {53, UPLOAD_LINE_LIMIT, 53},
      {57, UPLOAD_LINE_LIMIT, 57},
      {58, UPLOAD_LINE_LIMIT, 58},
      {59, UPLOAD_LINE_LIMIT, 0},
      {61, UPLOAD_LINE_LIMIT, 0},
      {62, UPLOAD_LINE_LIMIT, 0},
      {18, 20, 18},
      {19, 20, 0},
      {62, 1000, 62},
      {63, 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " characters, pieces of " + std::to_string(c.limit));
    std::string window(2 * LINE_WINDOW, 'y');
    window.replace(0, c.length, std::string(c.length, 'x'));
    window.replace(c.length, 2, "\r\n");
    for (const window_scan scan : {window_scan::vectors, window_scan::words}) {
      EXPECT_EQ(ordinary_line_length(window.data(), c.limit, scan), c.ordinary);
    }
    EXPECT_EQ(ordinary_line_length(window.data(), c.limit), c.ordinary);
  }
}

TEST(FastLineTest, FindsTheSameOrdinaryLinesByVectorsAndByWords) {
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < LINE_WINDOW; ++at) {
      for (const std::size_t end : {KEY_LENGTH, std::size_t{53}, LINE_WINDOW - 2, LINE_WINDOW}) {
        std::string window(LINE_WINDOW, 'x');
        window.replace(std::min(end, LINE_WINDOW - 2), 2, "\r\n");
        window[at] = static_cast<char>(byte);
        for (const std::size_t limit : {UPLOAD_LINE_LIMIT, std::size_t{20}}) {
          ASSERT_EQ(ordinary_line_length(window.data(), limit, window_scan::words),
                    ordinary_line_length(window.data(), limit, window_scan::vectors))
              << "byte " << byte << " at " << at << ", line end at " << end;
        }
      }
    }
  }
}

}  // namespace
