// The lookup of a build short of memory: the binary search of the sorted index alone, with
// no storage of its own.
#include "private/name_index.h"

void index_sorted_names(std::size_t) {}

const name_key* find_private_name(const char* key) { return find_sorted_name(key); }

bool holds_private_name(const char* key) { return find_sorted_name(key) != nullptr; }
