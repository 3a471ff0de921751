#pragma once

// Private to the stat folder: equality and order of short byte strings
// without a library call. Member names and most key texts are a few bytes
// long, and compared millions of times; memcmp's call costs more than the
// comparison.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace drova::stat::detail {

// Whether the n bytes at p and q are equal, for n from sizeof(W) to twice
// that: two loads of each that overlap cover the whole text.
template <class W>
inline bool SameByWords(const char* p, const char* q, size_t n) {
  W x0, y0, x1, y1;
  std::memcpy(&x0, p, sizeof(W));
  std::memcpy(&y0, q, sizeof(W));
  std::memcpy(&x1, p + n - sizeof(W), sizeof(W));
  std::memcpy(&y1, q + n - sizeof(W), sizeof(W));
  return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

inline bool EqualBytes(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8 && n <= 16) return SameByWords<uint64_t>(p, q, n);
  if (n >= 4 && n < 8) return SameByWords<uint32_t>(p, q, n);
  if (n < 4) {
    // The first, middle and last bytes are every byte of up to three.
    return n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1]);
  }
  return std::memcmp(p, q, n) == 0;
}

// Moves N bytes; fixed sizes compile to plain loads and stores.
template <size_t N>
inline void MoveBytes(char* to, const char* from) {
  char tmp[N];
  std::memcpy(tmp, from, N);
  std::memcpy(to, tmp, N);
}

// Copies the n bytes at p to `to`. Most pieces of a record are a few bytes
// long: up to 32 they are copied with two fixed-size moves that may overlap,
// inline, instead of a call to memcpy, which costs more than the copy itself.
// Never reads or writes outside the n bytes.
inline void CopyBytes(char* to, const char* p, size_t n) {
  if (n <= 16) {
    if (n >= 8) {
      MoveBytes<8>(to, p);
      MoveBytes<8>(to + n - 8, p + n - 8);
    } else if (n >= 4) {
      MoveBytes<4>(to, p);
      MoveBytes<4>(to + n - 4, p + n - 4);
    } else if (n > 0) {
      to[0] = p[0];
      to[n / 2] = p[n / 2];
      to[n - 1] = p[n - 1];
    }
  } else if (n <= 32) {
    MoveBytes<16>(to, p);
    MoveBytes<16>(to + n - 16, p + n - 16);
  } else {
    std::memcpy(to, p, n);
  }
}

// Byte order (as unsigned bytes), a prefix first.
inline bool LessBytes(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

}  // namespace drova::stat::detail
