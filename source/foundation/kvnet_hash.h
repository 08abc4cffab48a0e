// Bit mixing for the open-addressing hash tables: every input bit reaches every output bit, so
// keys that differ only in their high bits (whole-number coordinates, link ids) still spread
// over the low bits a table indexes with.
#pragma once

#include <cstdint>

namespace kvnet {

inline std::uint64_t MixBits(std::uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  key *= 0xc4ceb9fe1a85ec53ULL;
  key ^= key >> 33;
  return key;
}

}  // namespace kvnet
