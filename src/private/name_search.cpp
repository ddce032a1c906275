// The lookup of a build short of memory: the binary search of the sorted index alone, with
// no storage of its own.
#include <algorithm>

#include "private/name_index.h"

// Sorted in place, with no storage of its own.
void sort_names(std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) {
    name_index[j] = &private_table[j];
  }
  std::sort(name_index.begin(), name_index.begin() + static_cast<std::ptrdiff_t>(count),
            [](const name_key* a, const name_key* b) { return compare_names(a, b) < 0; });
}

void index_sorted_names(std::size_t) {}

const name_key* find_private_name(const char* key) { return find_sorted_name(key); }

bool holds_private_name(const char* key) { return find_sorted_name(key) != nullptr; }
