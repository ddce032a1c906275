// The lookup of a build with memory to spare: a hash table whose slots point into a dense
// copy of the keys. Most keys sought are not private, and the key's own slot tells so: a
// key that is stored is there, unless that slot is marked as passed by one stored further
// on, which a probe then finds. A binary search takes a dozen compares.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "private/name_index.h"

namespace {

// The table has room for every key at under a quarter load, which few keys pass.
constexpr std::size_t TABLE_SLOTS = std::bit_ceil(4 * MAX_PRIVATE_LINES);
constexpr int TABLE_BITS = std::countr_zero(TABLE_SLOTS);
static_assert(MAX_PRIVATE_LINES <= 65535, "the name table holds at most 65535 keys");

// A key as the two words that the lookup reads anyway to find its slot: its first eight
// bytes and its last eight. Slot 0 of stored_words is all NUL, as no key stored or sought
// on the fast path is: a free slot points there.
struct key_words {
  std::uint64_t first;
  std::uint64_t last;
};

key_words words_of(const char* key) {
  key_words words{};
  std::memcpy(&words.first, key, sizeof words.first);
  std::memcpy(&words.last, key + KEY_LENGTH - sizeof words.last, sizeof words.last);
  return words;
}

// Both words compared at once, with no branch between them.
bool same_key(const key_words& a, const key_words& b) {
  return ((a.first ^ b.first) | (a.last ^ b.last)) == 0;
}

// The distinct keys as words, from slot 1, and for each where it lies in private_table; for
// each table slot, the slot of stored_words that holds its key, 0 when it is free, with the
// top bit set when a key whose own slot it is lies further on: one read tells both.
using key_place = std::uint32_t;
constexpr key_place PASSED = key_place{1} << (8 * sizeof(key_place) - 1);
std::array<key_words, MAX_PRIVATE_LINES + 1> stored_words;
std::array<const name_key*, MAX_PRIVATE_LINES + 1> stored_keys;
std::array<key_place, TABLE_SLOTS> key_places;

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

// The key's own slot: the top bits of one multiply, which depend on every bit of the word
// it multiplies, so that names that differ in a few characters only, FILE0001.ZIP to
// FILE2000.ZIP, spread over the table. Two keys give the same word only when their bytes
// differ alike in all three of its fourths, which names that differ in their number or
// their extension do not.
std::size_t home_slot(const key_words& key) {
  return static_cast<std::size_t>(((key.first ^ key.last) * 0x9E3779B97F4A7C15) >>
                                  (64 - TABLE_BITS));
}

std::size_t next_slot(std::size_t slot) { return (slot + 1) % TABLE_SLOTS; }

std::size_t stored_at(std::size_t slot) { return key_places[slot] & (PASSED - 1U); }

bool holds_at(std::size_t slot, const key_words& key) {
  return same_key(stored_words[stored_at(slot)], key);
}

// Keeps one slot for every distinct key, the `number`th: equal keys are equal strings.
// Returns whether the key was new.
bool add_to_table(const name_key* stored, std::size_t number) {
  const key_words key = words_of(stored->data());
  std::size_t slot = home_slot(key);
  if (stored_at(slot) != 0 && !holds_at(slot, key)) {
    key_places[slot] |= PASSED;
    do {
      slot = next_slot(slot);
    } while (stored_at(slot) != 0 && !holds_at(slot, key));
  }
  if (stored_at(slot) != 0) {
    return false;
  }
  stored_words[number] = key;
  stored_keys[number] = stored;
  key_places[slot] = static_cast<key_place>(key_places[slot] | number);
  return true;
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
  key_places.fill(0);
  std::size_t distinct = 0;
  for (std::size_t j = 0; j < count; ++j) {
    distinct += add_to_table(name_index[j], distinct + 1);
  }
}

const name_key* find_private_name(const char* key) {
  const key_words wanted = words_of(key);
  std::size_t slot = home_slot(wanted);
  const bool probe = (key_places[slot] & PASSED) != 0;
  for (;;) {
    const std::size_t place = stored_at(slot);
    if (place == 0) {
      return nullptr;
    }
    if (same_key(stored_words[place], wanted)) {
      return stored_keys[place];
    }
    if (!probe) {
      return nullptr;
    }
    slot = next_slot(slot);
  }
}

// The key's own slot answers, with no branch on the answer, unless it has been passed.
bool holds_private_name(const char* key) {
  const key_words wanted = words_of(key);
  const key_place place = key_places[home_slot(wanted)];
  if ((place & PASSED) != 0) [[unlikely]] {
    return find_private_name(key) != nullptr;
  }
  return same_key(stored_words[place], wanted);
}
