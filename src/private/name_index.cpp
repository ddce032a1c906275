#include "private/name_index.h"

#include "console.h"

std::array<const name_key*, MAX_PRIVATE_LINES> name_index;

void build_name_index(std::size_t count) {
  report_sorting();
  sort_names(count);
  index_sorted_names(count);
}

const name_key* find_private_name(const name_key& key) { return find_private_name(key.data()); }
