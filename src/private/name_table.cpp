// The lookup of a build with memory to spare: the stored keys in a hash table with a bitmap
// in front. Most keys sought are not private, and one bit tells so; a key that is found
// takes one or two slots, where the binary search takes a dozen compares.
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "private/name_index.h"
#include "private/packed_key.h"

namespace {

// The table has room for every key at under half load.
constexpr std::size_t FILTER_BITS = std::size_t{1} << 16;
constexpr std::size_t TABLE_SLOTS = std::bit_ceil(2 * MAX_PRIVATE_LINES);
static_assert(MAX_PRIVATE_LINES <= 65535, "the name table holds at most 65535 keys");

// Sixteen bytes, so that a slot's place is a shift away. A free slot's key is all NUL, and
// every key stored or sought on the fast path begins with another byte.
struct table_slot {
  std::uint64_t high;  // the key's words, as in packed_key
  std::uint32_t low;
  std::uint32_t position;  // in name_index, plus one; 0: the slot is free
};
static_assert(sizeof(table_slot) == 16);

std::array<std::uint64_t, FILTER_BITS / 64> key_filter;
std::array<table_slot, TABLE_SLOTS> key_table;

// The slots of private_table in the order of a sort, and its spare, for the sort's passes.
std::array<std::uint16_t, MAX_PRIVATE_LINES> sort_order;
std::array<std::uint16_t, MAX_PRIVATE_LINES> sort_spare;

// Sorts `count` slots from `from` into `to` by their keys' byte at `at`, keeping the order
// among equal bytes; false, and nothing moved, when every key has the same byte there.
bool sort_by_byte(const std::uint16_t* from, std::uint16_t* to, std::size_t count, std::size_t at) {
  std::array<std::uint32_t, 256> start{};
  for (std::size_t j = 0; j < count; ++j) {
    ++start[static_cast<unsigned char>(private_table[from[j]][at])];
  }
  if (start[static_cast<unsigned char>(private_table[from[0]][at])] == count) {
    return false;
  }
  std::uint32_t before = 0;
  for (std::uint32_t& bucket : start) {
    before += std::exchange(bucket, before);
  }
  for (std::size_t j = 0; j < count; ++j) {
    to[start[static_cast<unsigned char>(private_table[from[j]][at])]++] = from[j];
  }
  return true;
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

// Both words compared at once, with no branch between them.
bool holds_key(const table_slot& slot, const packed_key& key) {
  return ((slot.high ^ key.high) | (slot.low ^ key.low)) == 0;
}

// Keeps one slot for every distinct key: equal keys are equal strings.
void add_to_table(std::size_t position) {
  const packed_key key = load_key(name_index[position]->data());
  const std::uint64_t hash = hash_of(key);
  key_filter[filter_bit(hash) / 64] |= std::uint64_t{1} << (filter_bit(hash) % 64);
  std::size_t slot = table_slot_of(hash);
  while (key_table[slot].position != 0 && !holds_key(key_table[slot], key)) {
    slot = (slot + 1) % TABLE_SLOTS;
  }
  key_table[slot] = {key.high, key.low, static_cast<std::uint32_t>(position + 1)};
}

}  // namespace

// The keys are sorted as sorts_before orders them, by their bytes as unsigned numbers, the
// last byte first, each pass a counting sort that keeps the order of the pass before: a
// dozen passes over the keys in place of a dozen compares for each, each compare a branch
// that the processor cannot foresee, which cost a short run with a full listing much of its
// time.
void sort_names(std::size_t count) {
  std::uint16_t* from = sort_order.data();
  std::uint16_t* to = sort_spare.data();
  for (std::size_t j = 0; j < count; ++j) {
    from[j] = static_cast<std::uint16_t>(j);
  }
  for (std::size_t at = KEY_LENGTH; count > 0 && at-- > 0;) {
    if (sort_by_byte(from, to, count, at)) {
      std::swap(from, to);
    }
  }
  for (std::size_t j = 0; j < count; ++j) {
    name_index[j] = &private_table[from[j]];
  }
}

void index_sorted_names(std::size_t count) {
  key_filter.fill(0);
  key_table.fill({});
  for (std::size_t j = 0; j < count; ++j) {
    add_to_table(j);
  }
}

const name_key* find_private_name(const char* key) {
  const packed_key wanted = load_key(key);
  const std::uint64_t hash = hash_of(wanted);
  if (!in_filter(hash)) {
    return nullptr;
  }
  for (std::size_t slot = table_slot_of(hash); key_table[slot].position != 0;
       slot = (slot + 1) % TABLE_SLOTS) {
    if (holds_key(key_table[slot], wanted)) {
      return name_index[key_table[slot].position - 1];
    }
  }
  return nullptr;
}

// The filter and the key's own slot are both looked at, so that no key's answer waits on a
// branch. A key found in its own slot was let through by the filter; the two disagree only
// for a key let through that is stored further on or not at all, which the probe settles.
bool holds_private_name(const char* key) {
  const packed_key wanted = load_key(key);
  const std::uint64_t hash = hash_of(wanted);
  const bool at_home = holds_key(key_table[table_slot_of(hash)], wanted);
  if (in_filter(hash) != at_home) [[unlikely]] {
    return find_private_name(key) != nullptr;
  }
  return at_home;
}
