// A name key's KEY_LENGTH bytes as two machine words, for the name index and its table.
#pragma once

#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>

#include "private/listing.h"

// Packed most significant byte first, comparing the pair compares the bytes in their
// unsigned order on every target; the bytes after a key's characters are NUL, so this is
// the keys' order as strings.
struct packed_key {
  std::uint64_t high;
  std::uint32_t low;
  auto operator<=>(const packed_key&) const = default;
};
static_assert(KEY_LENGTH == sizeof(std::uint64_t) + sizeof(std::uint32_t));

// A key's bytes as the machine reads them: enough where it only matters whether two keys
// are equal.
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

// A key's bytes in their order.
inline packed_key pack(const char* key) {
  const packed_key loaded = load_key(key);
  return {big_endian(loaded.high), big_endian(loaded.low)};
}
