// The lookup of a build short of memory: the sorted index itself, searched among the names
// that begin with the key's first byte, with 514 bytes of storage of its own. A 386 has no
// 64-bit compare and no byte swap instruction, which the packed keys take, so the names are
// compared as the next four bytes in their order, one word, and only when those are equal,
// byte by byte.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "private/name_index.h"
#include "private/packed_key.h"

namespace {

// Where the names of each first byte begin in the index; the last is the end of them all.
std::array<std::uint16_t, 257> names_from;

unsigned first_byte(const char* key) { return static_cast<unsigned char>(key[0]); }

// Bytes 1 to 4 of a key as one number that orders as the bytes do.
std::uint32_t next_bytes(const char* key) {
  std::uint32_t word = 0;
  std::memcpy(&word, key + 1, sizeof word);
  return big_endian(word);
}

// The order of the keys `name` and `key` that share their first byte, as sorts_before has
// them, the key's next bytes being `key_bytes`.
int compare_after_first(const char* name, const char* key, std::uint32_t key_bytes) {
  const std::uint32_t name_bytes = next_bytes(name);
  if (name_bytes != key_bytes) {
    return name_bytes < key_bytes ? -1 : 1;
  }
  return std::memcmp(name + 5, key + 5, KEY_LENGTH - 5);
}

}  // namespace

// Sorted in place.
void sort_names(std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) {
    name_index[j] = &private_table[j];
  }
  std::sort(name_index.begin(), name_index.begin() + static_cast<std::ptrdiff_t>(count),
            [](const name_key* a, const name_key* b) { return sorts_before(*a, *b); });
}

void index_sorted_names(std::size_t count) {
  std::size_t at = 0;
  for (unsigned byte = 0; byte < 256; ++byte) {
    names_from[byte] = static_cast<std::uint16_t>(at);
    while (at < count && first_byte(name_index[at]->data()) == byte) {
      ++at;
    }
  }
  names_from[256] = static_cast<std::uint16_t>(count);
}

// The binary search of the names that share the key's first byte, by the bytes after it.
const name_key* find_private_name(const char* key) {
  std::size_t low = names_from[first_byte(key)];
  std::size_t high = names_from[first_byte(key) + 1];
  const std::uint32_t key_bytes = next_bytes(key);
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    const int order = compare_after_first(name_index[middle]->data(), key, key_bytes);
    if (order == 0) {
      return name_index[middle];
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return nullptr;
}

bool holds_private_name(const char* key) { return find_private_name(key) != nullptr; }
