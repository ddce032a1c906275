// A name key's bytes as machine words, for the name table and the search of the index.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "private/listing.h"

// A key's KEY_LENGTH bytes as two words, as the machine reads them: enough where it only
// matters whether two keys are equal.
struct packed_key {
  std::uint64_t high;
  std::uint32_t low;
  bool operator==(const packed_key&) const = default;
};
static_assert(KEY_LENGTH == sizeof(std::uint64_t) + sizeof(std::uint32_t));

inline packed_key load_key(const char* key) {
  std::uint64_t high = 0;
  std::uint32_t low = 0;
  std::memcpy(&high, key, sizeof high);
  std::memcpy(&low, key + sizeof high, sizeof low);
  return {high, low};
}

inline std::uint64_t big_endian(std::uint64_t word) {
  return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
}

inline std::uint32_t big_endian(std::uint32_t word) {
  return std::endian::native == std::endian::little ? __builtin_bswap32(word) : word;
}
