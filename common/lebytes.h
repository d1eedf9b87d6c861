// Little-endian integers in memory, and the bounded reader every parser of bytes in memory
// goes through: each read checks what remains and raises EKestBadData with the parser's own
// message when the bytes end first.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"

namespace kest {

inline uint16_t GetU16LE(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetU32LE(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t GetI32LE(const uint8_t* p) { return int32_t(GetU32LE(p)); }
inline uint64_t GetU64LE(const uint8_t* p) { return uint64_t(GetU32LE(p)) | (uint64_t(GetU32LE(p + 4)) << 32); }
inline int64_t GetI64LE(const uint8_t* p) { return int64_t(GetU64LE(p)); }

inline void PutU16LE(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutU32LE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void PutU64LE(uint8_t* p, uint64_t v) {
  PutU32LE(p, uint32_t(v));
  PutU32LE(p + 4, uint32_t(v >> 32));
}
inline void AppendU16LE(std::vector<uint8_t>& o, uint16_t v) {
  o.push_back(uint8_t(v));
  o.push_back(uint8_t(v >> 8));
}
inline void AppendU32LE(std::vector<uint8_t>& o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
}

// A span of bytes read at offsets (U32At, At) or in order from a position (U32, Str).
// Nothing is read outside the span: a read that would raises EKestBadData(damaged).
class TByteReader {
 public:
  TByteReader(const uint8_t* data, size_t size, const char* damaged) : p_(data), n_(size), damaged_(damaged) {}

  [[noreturn]] void Fail() const { throw EKestBadData(damaged_); }
  size_t Size() const { return n_; }
  const uint8_t* Data() const { return p_; }

  // --- at offsets -----------------------------------------------------------------------
  bool Has(uint64_t offset, uint64_t count) const { return offset <= n_ && count <= n_ - offset; }
  // The count bytes at offset.
  const uint8_t* At(uint64_t offset, uint64_t count) const {
    if (!Has(offset, count)) Fail();
    return p_ + offset;
  }
  uint8_t U8At(uint64_t offset) const { return *At(offset, 1); }
  uint16_t U16At(uint64_t offset) const { return GetU16LE(At(offset, 2)); }
  uint32_t U32At(uint64_t offset) const { return GetU32LE(At(offset, 4)); }
  int32_t I32At(uint64_t offset) const { return GetI32LE(At(offset, 4)); }
  // The count bytes at offset as a reader of their own, with the same message.
  TByteReader Sub(uint64_t offset, uint64_t count) const { return TByteReader(At(offset, count), count, damaged_); }

  // --- in order ---------------------------------------------------------------------------
  size_t Pos() const { return at_; }
  size_t Left() const { return n_ - at_; }
  const uint8_t* Here() const { return p_ + at_; }
  void Need(size_t k) const {
    if (k > n_ - at_) Fail();
  }
  void Skip(size_t k) {
    Need(k);
    at_ += k;
  }
  uint8_t Byte() {
    Need(1);
    return p_[at_++];
  }
  uint16_t U16() { return GetU16LE(Take(2)); }
  uint32_t U32() { return GetU32LE(Take(4)); }
  int32_t I32() { return GetI32LE(Take(4)); }
  // int32 length, then that many bytes; a negative length is damage.
  std::string Str() {
    const int32_t len = I32();
    if (len < 0) Fail();
    const uint8_t* s = Take(size_t(len));
    return std::string(reinterpret_cast<const char*>(s), size_t(len));
  }
  // An int32 count of items of at least minBytes each that the rest can hold.
  int32_t Count(size_t minBytes) {
    const int32_t c = I32();
    if (c < 0 || size_t(c) > Left() / std::max<size_t>(1, minBytes)) Fail();
    return c;
  }

 private:
  const uint8_t* Take(size_t k) {
    Need(k);
    const uint8_t* s = p_ + at_;
    at_ += k;
    return s;
  }

  const uint8_t* p_;
  size_t n_;
  const char* damaged_;
  size_t at_ = 0;
};

}  // namespace kest
