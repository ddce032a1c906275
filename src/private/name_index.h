// The sorted name index: answers whether a name key is one of the stored private names.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

#include "private/listing.h"

// Points at the filled slots of private_table, in ascending key order once built.
extern std::array<const name_key*, MAX_PRIVATE_LINES> name_index;

// The order of the index: keys byte by byte as unsigned bytes, case-sensitive, which is
// their order as strings, since every byte after a name is NUL.
inline bool sorts_before(const name_key& a, const name_key& b) {
  return std::memcmp(a.data(), b.data(), KEY_LENGTH) < 0;
}

// Points the index at slots 0 to count - 1 of private_table, sorts it, and readies the
// lookup.
void build_name_index(std::size_t count);

// The stored key equal to `key`, or nullptr when there is none.
const name_key* find_private_name(const name_key& key);

// The same for the KEY_LENGTH bytes at `key`, as a line begins when its key has no NUL.
const name_key* find_private_name(const char* key);

// Whether the KEY_LENGTH bytes at `key`, the first of them not NUL, are a stored key: the
// test of the upload lines' fast path, which answers most keys without a branch on the
// answer.
bool holds_private_name(const char* key);

// The lookup behind find_private_name comes from one of two sources, as the build chooses:
// name_table.cpp keeps the keys in a hash table as well; name_search.cpp is the binary
// search alone, with no storage of its own, for a build short of memory. Each also sorts:
// sort_names points name_index at slots 0 to count - 1 of private_table in the order of
// sorts_before, and index_sorted_names readies the lookup once the index is sorted.
void sort_names(std::size_t count);
void index_sorted_names(std::size_t count);
