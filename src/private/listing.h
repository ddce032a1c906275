// The private listing reader: keeps the name key of every entry line of the board's
// private file directory listing in a fixed table.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "text_file.h"

// The slots of private_table, a build-time setting (2000 unless the build says otherwise).
constexpr std::size_t MAX_PRIVATE_LINES = DARTOLK_MAX_PRIVATE_LINES;
constexpr std::size_t KEY_LENGTH = 12;
constexpr std::size_t PRIVATE_LINE_LIMIT = 150;
constexpr int PROGRESS_INTERVAL = 50;

// A file name as its line begins: KEY_LENGTH characters, blanks included, and a NUL.
// Every byte after the name is NUL too, so keys of any length compare as whole arrays.
using name_key = std::array<char, KEY_LENGTH + 1>;

extern std::array<name_key, MAX_PRIVATE_LINES> private_table;

// An entry line carries its date as MM-DD-YY with the hyphens at positions 25 and 28.
bool is_entry_line(std::string_view piece);

// Reads the whole listing into private_table and returns the number of names stored.
// A listing of more than MAX_PRIVATE_LINES pieces ends the run.
std::size_t load_private_listing(text_input& listing);
