#include "private/name_index.h"

#include <algorithm>
#include <compare>
#include <cstdint>

#include "console.h"

std::array<const name_key*, MAX_PRIVATE_LINES> name_index;

namespace {

// A key's first KEY_LENGTH bytes as two words read most significant byte first, so that
// comparing the pair compares the bytes in their unsigned order on every target. The bytes
// after a key's characters are NUL, so this is the keys' order as strings.
struct packed_key {
  std::uint64_t high;
  std::uint32_t low;
  auto operator<=>(const packed_key&) const = default;
};
static_assert(KEY_LENGTH == sizeof(std::uint64_t) + sizeof(std::uint32_t));

// The keys of name_index packed, in the same order: the search reads only this array.
std::array<packed_key, MAX_PRIVATE_LINES> sorted_keys;

// Where the keys of each two-byte prefix begin in sorted_keys, so that a search starts
// among the few keys that share its first two bytes; the last entry is the end.
constexpr std::size_t PREFIXES = std::size_t{256} * 256;
std::array<std::uint16_t, PREFIXES + 1> prefix_start;

std::size_t prefix_of(const name_key& key) {
  return static_cast<unsigned char>(key[0]) * std::size_t{256} + static_cast<unsigned char>(key[1]);
}

template <typename word>
word read_big_endian(const char* bytes) {
  word value = 0;
  for (std::size_t i = 0; i < sizeof(word); ++i) {
    value = static_cast<word>(value << 8 | static_cast<unsigned char>(bytes[i]));
  }
  return value;
}

packed_key pack(const name_key& key) {
  return {read_big_endian<std::uint64_t>(key.data()),
          read_big_endian<std::uint32_t>(key.data() + sizeof(std::uint64_t))};
}

bool sorts_before(const name_key* a, const name_key* b) { return compare_names(a, b) < 0; }

}  // namespace

int compare_names(const name_key* a, const name_key* b) {
  const packed_key x = pack(*a);
  const packed_key y = pack(*b);
  return x < y ? -1 : x > y ? 1 : 0;
}

void build_name_index(std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) {
    name_index[j] = &private_table[j];
  }
  report_sorting();
  std::sort(name_index.begin(), name_index.begin() + static_cast<std::ptrdiff_t>(count),
            sorts_before);
  std::transform(name_index.begin(), name_index.begin() + static_cast<std::ptrdiff_t>(count),
                 sorted_keys.begin(), [](const name_key* key) { return pack(*key); });
  // Every prefix up to that of the first key that has it starts at that key.
  std::size_t unset = 0;  // the first prefix whose start is not yet known
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t prefix = prefix_of(*name_index[j]);
    if (prefix >= unset) {
      std::fill(&prefix_start[unset], &prefix_start[prefix] + 1, static_cast<std::uint16_t>(j));
      unset = prefix + 1;
    }
  }
  std::fill(prefix_start.begin() + static_cast<std::ptrdiff_t>(unset), prefix_start.end(),
            static_cast<std::uint16_t>(count));
}

const name_key* find_private_name(const name_key& key) {
  // Halving search among the keys of the same prefix: `first` stays on or before the first
  // key that is not below the one sought, and ends on it.
  const packed_key wanted = pack(key);
  const std::size_t prefix = prefix_of(key);
  const packed_key* first = sorted_keys.data() + prefix_start[prefix];
  std::size_t size = prefix_start[prefix + 1] - prefix_start[prefix];
  if (size == 0) {
    return nullptr;
  }
  while (size > 1) {
    const std::size_t half = size / 2;
    // Arithmetic, not a branch: the outcome of each comparison cannot be predicted.
    first += half * static_cast<std::size_t>(first[half - 1] < wanted);
    size -= half;
  }
  return *first == wanted ? name_index[static_cast<std::size_t>(first - sorted_keys.data())]
                          : nullptr;
}
