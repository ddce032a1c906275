// The entry-line test and the keys that the private listing reader stores.
#include "private/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "system/files.h"
#include "test_files.h"

namespace {

using namespace std::string_literals;

TEST(EntryLineTest, NeedsHyphensAt25And28InTwentyNineCharacters) {
  const struct {
    std::string piece;
    bool entry;
  } cases[] = {
      {"README.TXT     123183  01-27-94  \n", true},
      {"README.TXT     123183  01-27-94", true},
      {"README.TXT     123183  01-27-", true},  // 29 characters
      {"README.TXT     123183  01-27", false},  // 28: position 28 is past the end
      {"--------------------------------------\n", true},
      {"============ ========  ========  =====\n", false},
      {"                               | continued description\n", false},
      {"README.TXT     123183  01/27/94  \n", false},
      {"README.TXT     123183  01-27/94  \n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_entry_line(c.piece), c.entry) << '"' << c.piece << '"';
  }
}

class LoadTest : public testing::Test {
 protected:
  // Loads `listing` with the report captured; returns the keys stored, in table order.
  std::vector<std::string> load(const std::string& listing) {
    auto input = std::make_unique<text_input>();
    EXPECT_TRUE(open_text_input(*input, dir.write("P", listing).c_str()));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::size_t count = load_private_listing(*input);
    flush_console();
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    close(input->fd);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) {
      keys.emplace_back(private_table[i].data());
    }
    return keys;
  }

  scratch_dir dir;
  std::string out;
  std::string err;
};

TEST_F(LoadTest, StoresTheTwelveCharacterKeyOfEveryEntry) {
  const std::string listing =
      "Name           Size      Date    Description\r\n"
      "--------------------------------------\r\n"
      "B.ZIP             100  01-02-93  Second in the listing\r\n"
      "                               | continued: not an entry\r\n"
      "A.ZIP              99  01-02-93  \r\n"
      "B.ZIP             100  01-02-93  The same name again\r\n"
      "LONGNAME.EXTRA    100  01-02-93  A name wider than the field\r\n";
  EXPECT_THAT(load(listing), testing::ElementsAre("------------", "B.ZIP       ", "A.ZIP       ",
                                                  "B.ZIP       ", "LONGNAME.EXT"));
  EXPECT_EQ(out, "7\n\n Total private files found = 5");
  EXPECT_EQ(err, RESTORE_CURSOR);
}

TEST_F(LoadTest, TestsEveryPieceOfALongLineByItself) {
  // The second piece of this line starts at character 149 and is an entry by itself.
  const std::string second_piece = "CONT.ZIP           10  01-02-93  tail";
  const std::string listing =
      std::string(149, 'x') + second_piece + "\r\n" + "short line, whatever it held before\r\n";
  EXPECT_THAT(load(listing), testing::ElementsAre("CONT.ZIP    "));
  EXPECT_EQ(out, "3\n\n Total private files found = 1");
}

TEST_F(LoadTest, EndsAPieceAtItsFirstNul) {
  EXPECT_THAT(load("A.ZIP   \0          99  01-02-93  \r\n"s), testing::IsEmpty());
}

TEST_F(LoadTest, CountsAnEmptyListingAsNoPieces) {
  EXPECT_THAT(load(""), testing::IsEmpty());
  EXPECT_EQ(out, "0\n\n Total private files found = 0");
  EXPECT_EQ(err, RESTORE_CURSOR);
}

TEST_F(LoadTest, ShowsTheCounterEveryFiftyPieces) {
  std::string listing;
  for (int i = 0; i < 150; ++i) {
    listing += "\r\n";
  }
  EXPECT_THAT(load(listing), testing::IsEmpty());
  EXPECT_EQ(out, "50100150150\n\n Total private files found = 0");
  EXPECT_EQ(err, RESTORE_CURSOR + RESTORE_CURSOR + RESTORE_CURSOR + RESTORE_CURSOR);
}

TEST_F(LoadTest, StoresEveryEntryOfAFullListing) {
  std::string listing;
  for (std::size_t i = 0; i < MAX_PRIVATE_LINES; ++i) {
    listing += 'F';
    listing += std::to_string(10000 + i);
    listing += ".ZIP          1  01-02-93\r\n";
  }
  const std::vector<std::string> keys = load(listing);
  ASSERT_EQ(keys.size(), MAX_PRIVATE_LINES);
  EXPECT_EQ(keys.front(), "F10000.ZIP  ");
  EXPECT_EQ(keys.back(), "F" + std::to_string(10000 + MAX_PRIVATE_LINES - 1) + ".ZIP  ");
}

// Where the death test's child runs the test again from its start, as on Windows, it ends
// inside the load, where no destructor runs: it reads this process's listing, named in the
// environment, and makes no folder of its own, and this process closes the listing before
// its folder goes, which Windows removes only then.
TEST(LoadDeathTest, StopsTheRunOnThePieceAfterAFullTable) {
  static std::string setting = "DARTOLK_DEATH_TEST_LISTING=";
  const char* const parents = std::getenv("DARTOLK_DEATH_TEST_LISTING");
  std::unique_ptr<scratch_dir> dir;
  std::string path = parents != nullptr ? parents : "";
  if (path.empty()) {
    std::string listing;
    for (std::size_t i = 0; i <= MAX_PRIVATE_LINES; ++i) {
      listing += "\r\n";
    }
    dir = std::make_unique<scratch_dir>();
    path = dir->write("P", listing);
    setting = "DARTOLK_DEATH_TEST_LISTING=" + path;
    putenv(setting.data());
  }
  auto input = std::make_unique<text_input>();
  ASSERT_TRUE(open_text_input(*input, path.c_str()));
  std::string expected;
  for (std::size_t i = 0; i < MAX_PRIVATE_LINES / 50; ++i) {
    expected += RESTORE_CURSOR;
  }
  expected += limit_message(MAX_PRIVATE_LINES) + ABNORMAL_END;
  EXPECT_EXIT(load_private_listing(*input), testing::ExitedWithCode(3), testing::Eq(expected));
  close_file(input->fd);
  setting = "DARTOLK_DEATH_TEST_LISTING=";
  putenv(setting.data());
}

}  // namespace
