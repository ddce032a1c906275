// The upload list filter: which pieces are left out and how the others are written.
#include "filter/upload_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

// The upload list of `lines`, and by the rules the output list and the report's lines when
// `secret` is the one private name: each piece of 59 characters a line of its own, left out
// when it begins with the name.
struct filtered_lines {
  std::string upload;
  std::string expected;
  std::string extracted;
};
filtered_lines by_the_rules(const std::vector<std::string>& lines, const std::string& secret) {
  filtered_lines result;
  for (const std::string& line : lines) {
    result.upload += line + "\r\n";
    for (std::size_t at = 0; at <= line.size(); at += 59) {
      const std::string piece = line.substr(at, 59);
      if (piece.substr(0, KEY_LENGTH) == secret) {
        result.extracted += secret + " extracted from upload list.\n";
      } else {
        result.expected += at + 59 <= line.size() ? piece.substr(0, 54) + "\r\n" : fields_of(piece);
      }
    }
  }
  return result;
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

// Lines longer than a piece, as real listings have them, over many blocks: each piece is a
// line of its own, whose first twelve characters may name a private file wherever the piece
// lies in its line, and a last piece of fewer characters than a key is kept.
TEST_F(FilterTest, TakesEachPieceOfALongLineAsALineOfItsOwn) {
  const std::string secret = "SECRET.ZIP  ";
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 30000; ++i) {
    const std::size_t length = 59 + i % 73;  // 59 to 131 characters: two or three pieces
    const std::size_t named_piece = i % 5;   // 0 to 2 names a piece, 3 and 4 none
    std::string line = "K" + std::to_string(100000 + i) + ".ZIP" + std::string(length - 11, '-');
    if (named_piece < 3 && 59 * named_piece + KEY_LENGTH <= length) {
      line.replace(59 * named_piece, KEY_LENGTH, secret);
    }
    lines.push_back(line);
  }
  const auto [upload, expected, extracted] = by_the_rules(lines, secret);
  ASSERT_GT(upload.size(), 20 * TEXT_BLOCK_SIZE);
  const std::string written = filter({secret}, upload);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  EXPECT_EQ(report.size(), report_start.size() + extracted.size());
  EXPECT_TRUE(report == report_start + extracted);
}

// Runs of pieces alike, which the fast path takes each from where the one before would end,
// broken by pieces of every other kind: shorter and longer lines, a line of 57 characters,
// which takes as many bytes from the list as a long line's first piece, the pieces of long
// lines, a tab, which the general reader takes, and private names within runs and where
// they break.
TEST_F(FilterTest, TakesRunsOfPiecesAlikeAndWhatBreaksThem) {
  const std::string secret = "SECRET.ZIP  ";
  const std::size_t lengths[] = {53, 53, 53, 54, 53, 57, 57, 80, 80, 130, 130, 48, 48, 48,
                                 12, 12, 0,  0,  58, 59, 60, 53, 57, 53,  53,  53, 53};
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 20000; ++i) {
    std::string line = "K" + std::to_string(100000 + i) + ".ZIP" + std::string(200, '-');
    line.resize(lengths[i % std::size(lengths)]);
    if (i % 11 == 3 && line.size() >= KEY_LENGTH) {
      line.replace(0, KEY_LENGTH, secret);
    }
    if (i % 13 == 5 && line.size() > 20) {
      line[20] = '\t';
    }
    lines.push_back(line);
  }
  const auto [upload, expected, extracted] = by_the_rules(lines, secret);
  ASSERT_GT(upload.size(), 10 * TEXT_BLOCK_SIZE);
  const std::string written = filter({secret}, upload);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  EXPECT_EQ(report.size(), report_start.size() + extracted.size());
  EXPECT_TRUE(report == report_start + extracted);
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

// The fast path takes a whole line when it and its CR LF are one piece of the limit and lie
// within the window, and the first piece of a longer line when the limit's characters before
// it hold no control character; by either search of the window.
TEST(FastLineTest, TakesALineWithinTheLimitAndTheWindowOrItsFirstPiece) {
  const struct {
    std::size_t length;  // characters before the line's CR LF
    std::size_t limit;
    std::size_t characters;
    std::size_t bytes;  // 0: not taken
  } cases[] = {
      {53, UPLOAD_LINE_LIMIT, 53, 55},
      {57, UPLOAD_LINE_LIMIT, 57, 59},
      {58, UPLOAD_LINE_LIMIT, 58, 60},
      {59, UPLOAD_LINE_LIMIT, 59, 59},  // the CR LF is the next piece
      {61, UPLOAD_LINE_LIMIT, 59, 59},
      {62, UPLOAD_LINE_LIMIT, 59, 59},
      {70, UPLOAD_LINE_LIMIT, 59, 59},  // the CR LF lies past the window
      {0, UPLOAD_LINE_LIMIT, 0, 2},
      {18, 20, 18, 20},
      {19, 20, 19, 19},
      {62, 1000, 62, 64},
      {63, 1000, 999, 0},  // neither the line's end nor the piece's lies in the window
      {70, LINE_WINDOW + 1, LINE_WINDOW, LINE_WINDOW},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " characters, pieces of " + std::to_string(c.limit));
    std::string window(2 * LINE_WINDOW + 16, 'y');
    window.replace(0, c.length, std::string(c.length, 'x'));
    window.replace(c.length, 2, "\r\n");
    for (const fast_piece piece : {next_fast_piece<window_scan::vectors>(window.data(), c.limit),
                                   next_fast_piece<window_scan::words>(window.data(), c.limit)}) {
      EXPECT_EQ(piece.bytes, c.bytes);
      if (c.bytes > 0) {
        EXPECT_EQ(piece.characters, c.characters);
      }
    }
    EXPECT_EQ(next_fast_piece(window.data(), c.limit).bytes, c.bytes);
  }
}

// A control character before the limit sends a long line to the general reader; one at the
// limit or after it does not.
TEST(FastLineTest, LeavesALongLineWithAControlCharacterBeforeTheLimitToTheReader) {
  for (const char control : {'\t', '\0', '\r', '\n', '\x1a'}) {
    for (std::size_t at = 0; at < LINE_WINDOW; ++at) {
      std::string window(LINE_WINDOW, 'x');
      window[at] = control;
      const std::size_t expected = at >= UPLOAD_LINE_LIMIT - 1 ? UPLOAD_LINE_LIMIT - 1 : 0;
      EXPECT_EQ(next_fast_piece(window.data(), UPLOAD_LINE_LIMIT).bytes, expected)
          << "byte " << int{control} << " at " << at;
    }
  }
}

// A target with no vector unit searches the window a machine word at a time: the two
// searches take the same pieces, whatever byte stands at whatever place of the window and
// wherever the CR LF is.
TEST(FastLineTest, FindsTheSamePiecesByVectorsAndByWords) {
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < LINE_WINDOW; ++at) {
      for (const std::size_t end : {KEY_LENGTH, std::size_t{53}, LINE_WINDOW - 2, LINE_WINDOW}) {
        std::string window(LINE_WINDOW, 'x');
        window.replace(std::min(end, LINE_WINDOW - 2), 2, "\r\n");
        window[at] = static_cast<char>(byte);
        for (const std::size_t limit : {UPLOAD_LINE_LIMIT, std::size_t{20}}) {
          const fast_piece words = next_fast_piece<window_scan::words>(window.data(), limit);
          const fast_piece vectors = next_fast_piece<window_scan::vectors>(window.data(), limit);
          ASSERT_EQ(words.bytes, vectors.bytes)
              << "byte " << byte << " at " << at << ", line end at " << end;
          ASSERT_TRUE(words.bytes == 0 || words.characters == vectors.characters);
        }
      }
    }
  }
}

}  // namespace
