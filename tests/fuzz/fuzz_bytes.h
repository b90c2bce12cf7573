// What the generating fuzz targets read: the input's bytes, then (once they run out) a generator seeded by
// all of them, so that a short input still makes a whole case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {
    for (size_t i = 0; i < size; ++i) state_ = (state_ ^ data[i]) * 1099511628211ull;
  }
  uint32_t Byte() {
    if (at_ < size_) return data_[at_++];
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 56);
  }
  uint32_t Word() { return Byte() | Byte() << 8 | Byte() << 16 | Byte() << 24; }
  uint32_t Below(uint32_t n) { return Byte() % n; }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  uint64_t state_ = 14695981039346656037ull;
};

inline float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace fuzz
