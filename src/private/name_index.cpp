#include "private/name_index.h"

#include <algorithm>
#include <cstring>

#include "console.h"

std::array<const name_key*, MAX_PRIVATE_LINES> name_index;

namespace {

std::size_t index_size = 0;

bool sorts_before(const name_key* a, const name_key* b) { return compare_names(a, b) < 0; }

}  // namespace

int compare_names(const name_key* a, const name_key* b) {
  // Both keys are NUL after their characters, so comparing whole arrays is string order.
  return std::memcmp(a->data(), b->data(), a->size());
}

void build_name_index(std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) {
    name_index[j] = &private_table[j];
  }
  index_size = count;
  report_sorting();
  std::sort(name_index.begin(), name_index.begin() + static_cast<std::ptrdiff_t>(count),
            sorts_before);
}

const name_key* find_private_name(const name_key& key) {
  const auto last = name_index.begin() + static_cast<std::ptrdiff_t>(index_size);
  const auto found = std::lower_bound(name_index.begin(), last, &key, sorts_before);
  return found != last && compare_names(*found, &key) == 0 ? *found : nullptr;
}
