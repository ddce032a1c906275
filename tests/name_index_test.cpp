// Order and lookup of the sorted name index.
#include "private/name_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "console.h"

namespace {

name_key key_of(const std::string& text) {
  name_key key{};
  std::copy_n(text.begin(), std::min(text.size(), KEY_LENGTH), key.begin());
  return key;
}

// The order the index is to have, stated apart from the program's own compares: the keys'
// bytes as unsigned numbers, one after another.
bool in_order(const name_key& a, const name_key& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// The keys last stored by index_names, for the plain search that the lookup is held to.
std::vector<name_key> stored_keys;

// Stores `names` in private_table and builds the index over them, its report captured.
void index_names(const std::vector<std::string>& names) {
  stored_keys.clear();
  for (std::size_t i = 0; i < names.size(); ++i) {
    private_table[i] = key_of(names[i]);
    stored_keys.push_back(private_table[i]);
  }
  testing::internal::CaptureStdout();
  build_name_index(names.size());
  flush_console();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n Sorting the private files.....");
}

// Whether `name` is found, by the lookup and by a plain search of the stored keys alike,
// and for a key of KEY_LENGTH characters by the upload lines' test as well. What the lookup
// finds is a stored key equal to the one sought.
bool finds(const std::string& name) {
  const name_key key = key_of(name);
  const name_key* const found = find_private_name(key);
  const bool stored = std::find(stored_keys.begin(), stored_keys.end(), key) != stored_keys.end();
  EXPECT_EQ(found != nullptr, stored) << name;
  if (std::count(key.begin(), key.end(), '\0') == 1) {
    EXPECT_EQ(holds_private_name(key.data()), stored) << name;
  }
  if (found != nullptr) {
    EXPECT_EQ(*found, key) << name;
    EXPECT_TRUE(found >= private_table.data() && found < private_table.data() + stored_keys.size())
        << name;
  }
  return found != nullptr;
}

TEST(NameIndexTest, SortsByUnsignedBytesCaseSensitive) {
  const std::vector<std::string> names = {"b.zip       ", "\xe9t\xe9.zip    ", "B.ZIP       ",
                                          "a.zip       ", "A.ZIP       ",      "A.ZIP       "};
  index_names(names);
  std::vector<std::string> order;
  for (std::size_t i = 0; i < names.size(); ++i) {
    order.emplace_back(name_index[i]->data());
  }
  EXPECT_THAT(order, testing::ElementsAre("A.ZIP       ", "A.ZIP       ", "B.ZIP       ",
                                          "a.zip       ", "b.zip       ", "\xe9t\xe9.zip    "));
}

// A listing's worth of keys, many alike in their first bytes, short ones among them, and
// bytes above 127: the index is in the order of the byte-by-byte compare.
TEST(NameIndexTest, SortsAFullListingAsTheCompareOrdersIt) {
  std::vector<std::string> names;
  unsigned seed = 12345;
  const std::string alphabet = "AZaz09 .-_\xe9\xff";
  for (std::size_t i = 0; i < MAX_PRIVATE_LINES; ++i) {
    std::string name;
    const std::size_t length = i % 7 == 0 ? i % 13 : KEY_LENGTH;
    for (std::size_t j = 0; j < length; ++j) {
      seed = seed * 1103515245 + 12345;
      name += j < 3 && i % 2 == 0 ? 'F' : alphabet[(seed >> 16) % alphabet.size()];
    }
    names.push_back(name);
  }
  index_names(names);
  std::vector<name_key> expected;
  for (const std::string& name : names) {
    expected.push_back(key_of(name));
  }
  std::sort(expected.begin(), expected.end(), in_order);
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(*name_index[i], expected[i]) << "at " << i;
  }
}

TEST(NameIndexTest, FindsExactlyTheStoredNames) {
  index_names(
      {"SYSOP.ZIP   ", "KEYS.ARJ    ", "KEYS.ARJ    ", "\xff\xff\xff.ZIP     ", "NOTES.TXT   "});
  EXPECT_TRUE(finds("SYSOP.ZIP   "));
  EXPECT_TRUE(finds("KEYS.ARJ    "));
  EXPECT_TRUE(finds("\xff\xff\xff.ZIP     "));
  EXPECT_TRUE(finds("NOTES.TXT   "));
  EXPECT_FALSE(finds("sysop.zip   "));
  EXPECT_FALSE(finds("SYSOP.ZIP  X"));
  EXPECT_FALSE(finds("SYSOP.ZIP\n"));  // a short upload piece
  EXPECT_FALSE(finds("SYSOP.ZIP"));
  EXPECT_FALSE(finds(""));
  const name_key* found = find_private_name(key_of("KEYS.ARJ    "));
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->data(), "KEYS.ARJ    ");
}

std::string numbered_name(std::size_t number) {
  char name[16];
  std::snprintf(name, sizeof name, "F%03zu.ZIP    ", number);
  return name;
}

// Every stored name is found and no name between two of them, for every size of index.
TEST(NameIndexTest, FindsAtEverySize) {
  for (std::size_t size = 1; size <= 40; ++size) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < size; ++i) {
      names.push_back(numbered_name(100 + 2 * i));
    }
    index_names(names);
    for (std::size_t i = 0; i < size; ++i) {
      EXPECT_TRUE(finds(numbered_name(100 + 2 * i))) << size;
      EXPECT_FALSE(finds(numbered_name(101 + 2 * i))) << size;
    }
    EXPECT_FALSE(finds(numbered_name(99))) << size;
  }
}

// A full index of names that differ in a few characters only, as a board's numbered files
// do: every one is found, and none of the names beside them.
TEST(NameIndexTest, FindsNamesThatDifferInFewCharacters) {
  const std::size_t count = std::min<std::size_t>(MAX_PRIVATE_LINES, 2000);
  const std::vector<std::pair<const char*, const char*>> patterns = {
      {"FILE%04zu.ZIP", "FILE%04zu.ARJ"},  // the digits before the extension
      {"%04zuGAME.ZIP", "%04zuGAME.ZIQ"},  // the first characters
  };
  for (const auto& [stored, other] : patterns) {
    auto name = [](const char* pattern, std::size_t number) {
      char text[16];
      std::snprintf(text, sizeof text, pattern, number);
      return std::string(text);
    };
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
      names.push_back(name(stored, i));
    }
    index_names(names);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_TRUE(finds(name(stored, i))) << name(stored, i);
      EXPECT_FALSE(finds(name(other, i))) << name(other, i);
    }
    EXPECT_FALSE(finds(name(stored, count))) << name(stored, count);
  }
}

// Keys whose bytes differ alike in each fourth of a key, which the hash table's words cannot
// tell apart and so give one slot: every other one stored, each stored one is found, and
// none of the others, whichever way along the slots they lie.
TEST(NameIndexTest, FindsKeysThatShareTheirSlot) {
  const std::string base = "@@@@PPPP0000";
  std::vector<std::string> keys;
  for (unsigned pattern = 0; pattern < 256; ++pattern) {
    std::string key = base;
    for (std::size_t at = 0; at < KEY_LENGTH; ++at) {
      const unsigned change = pattern >> (at % 4 * 2) & 3U;
      key[at] = static_cast<char>(static_cast<unsigned char>(key[at]) ^ change);
    }
    keys.push_back(key);
  }
  std::vector<std::string> stored;
  for (std::size_t i = 0; i < keys.size(); i += 2) {
    stored.push_back(keys[i]);
  }
  index_names(stored);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(finds(keys[i]), i % 2 == 0) << keys[i];
  }
}

TEST(NameIndexTest, FindsNothingInAnEmptyIndex) {
  index_names({});
  EXPECT_FALSE(finds("A.ZIP       "));
  EXPECT_FALSE(finds(""));
}

TEST(NameIndexTest, SortsAsStrings) {
  index_names({"\x80", "ABC", "AB", "AB"});
  std::vector<std::string> order;
  for (std::size_t i = 0; i < 4; ++i) {
    order.emplace_back(name_index[i]->data());
  }
  EXPECT_THAT(order, testing::ElementsAre("AB", "AB", "ABC", "\x80"));
}

}  // namespace
