#include "private/name_index.h"

#include <algorithm>

#include "console.h"
#include "private/packed_key.h"

std::array<const name_key*, MAX_PRIVATE_LINES> name_index;

namespace {

std::size_t indexed_names = 0;

}  // namespace

int compare_names(const name_key* a, const name_key* b) {
  const packed_key x = pack(a->data());
  const packed_key y = pack(b->data());
  return x < y ? -1 : x > y ? 1 : 0;
}

void build_name_index(std::size_t count) {
  report_sorting();
  sort_names(count);
  indexed_names = count;
  index_sorted_names(count);
}

const name_key* find_private_name(const name_key& key) { return find_private_name(key.data()); }

const name_key* find_sorted_name(const char* key) {
  const packed_key wanted = pack(key);
  const auto last = name_index.begin() + static_cast<std::ptrdiff_t>(indexed_names);
  const auto found = std::lower_bound(
      name_index.begin(), last, wanted,
      [](const name_key* name, const packed_key& sought) { return pack(name->data()) < sought; });
  return found != last && pack((*found)->data()) == wanted ? *found : nullptr;
}
