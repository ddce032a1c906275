#include "private/name_index.h"

#include <algorithm>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>

#include "console.h"

std::array<const name_key*, MAX_PRIVATE_LINES> name_index;

namespace {

// A key's first KEY_LENGTH bytes as two words. Packed most significant byte first, comparing
// the pair compares the bytes in their unsigned order on every target; the bytes after a
// key's characters are NUL, so this is the keys' order as strings.
struct packed_key {
  std::uint64_t high;
  std::uint32_t low;
  auto operator<=>(const packed_key&) const = default;
};
static_assert(KEY_LENGTH == sizeof(std::uint64_t) + sizeof(std::uint32_t));

// The stored keys in a hash table with a bitmap in front: most keys sought are not
// private, and one bit tells so. The table has room for every key at under half load.
constexpr std::size_t FILTER_BITS = std::size_t{1} << 16;
constexpr std::size_t TABLE_SLOTS = std::bit_ceil(2 * MAX_PRIVATE_LINES);
static_assert(MAX_PRIVATE_LINES <= 65535, "the name index holds at most 65535 keys");

struct table_slot {
  packed_key key;
  const name_key* name;  // nullptr: the slot is free
};

std::array<std::uint64_t, FILTER_BITS / 64> key_filter;
std::array<table_slot, TABLE_SLOTS> key_table;

std::uint64_t big_endian(std::uint64_t word) {
  return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
}

std::uint32_t big_endian(std::uint32_t word) {
  return std::endian::native == std::endian::little ? __builtin_bswap32(word) : word;
}

// A key's bytes as the machine reads them: enough for the table, which only asks whether
// two keys are equal.
packed_key load_key(const char* key) {
  std::uint64_t high = 0;
  std::uint32_t low = 0;
  std::memcpy(&high, key, sizeof high);
  std::memcpy(&low, key + sizeof high, sizeof low);
  return {high, low};
}

packed_key pack(const char* key) {
  const packed_key loaded = load_key(key);
  return {big_endian(loaded.high), big_endian(loaded.low)};
}

// One multiply mixes both words, and its top half is folded into the bottom: a product's
// low bits depend only on the words' low bits, and names that differ in a few characters
// only, FILE0001.ZIP to FILE2000.ZIP, would crowd into a few slots. The filter takes the
// top bits, the table the bits from 16 up.
std::uint64_t hash_of(const packed_key& key) {
  const std::uint64_t product =
      (key.high ^ (std::uint64_t{key.low} << 29 | key.low)) * 0x9E3779B97F4A7C15;
  return product ^ product >> 32;
}

std::size_t filter_bit(std::uint64_t hash) { return static_cast<std::size_t>(hash >> 48); }

std::size_t table_slot_of(std::uint64_t hash) {
  return static_cast<std::size_t>(hash >> 16) % TABLE_SLOTS;
}

bool in_filter(std::uint64_t hash) {
  const std::size_t bit = filter_bit(hash);
  return (key_filter[bit / 64] >> (bit % 64) & 1) != 0;
}

// Keeps one slot for every distinct key: equal keys are equal strings.
void add_to_table(const name_key* name) {
  const packed_key key = load_key(name->data());
  const std::uint64_t hash = hash_of(key);
  key_filter[filter_bit(hash) / 64] |= std::uint64_t{1} << (filter_bit(hash) % 64);
  std::size_t slot = table_slot_of(hash);
  while (key_table[slot].name != nullptr && key_table[slot].key != key) {
    slot = (slot + 1) % TABLE_SLOTS;
  }
  key_table[slot] = {key, name};
}

bool sorts_before(const name_key* a, const name_key* b) { return compare_names(a, b) < 0; }

}  // namespace

int compare_names(const name_key* a, const name_key* b) {
  const packed_key x = pack(a->data());
  const packed_key y = pack(b->data());
  return x < y ? -1 : x > y ? 1 : 0;
}

void build_name_index(std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) {
    name_index[j] = &private_table[j];
  }
  report_sorting();
  std::sort(name_index.begin(), name_index.begin() + static_cast<std::ptrdiff_t>(count),
            sorts_before);
  key_filter.fill(0);
  key_table.fill({});
  for (std::size_t j = 0; j < count; ++j) {
    add_to_table(name_index[j]);
  }
}

const name_key* find_private_name(const name_key& key) { return find_private_name(key.data()); }

const name_key* find_private_name(const char* key) {
  const packed_key wanted = load_key(key);
  const std::uint64_t hash = hash_of(wanted);
  if (!in_filter(hash)) {
    return nullptr;
  }
  for (std::size_t slot = table_slot_of(hash); key_table[slot].name != nullptr;
       slot = (slot + 1) % TABLE_SLOTS) {
    if (key_table[slot].key == wanted) {
      return key_table[slot].name;
    }
  }
  return nullptr;
}
