/*
 * Advances one 64-bit state per draw and derives ranges, fractions and hex digits from it, so the
 * order of calls decides every value.
 */
#include "rng.h"

#include <ctime>

namespace drova::sandbox {

uint64_t Rng::Next() {
  // splitmix64: tiny, fast and good enough for sample data.
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

int Rng::Range(int lo, int hi) {
  // An empty or reversed range takes no draw, so the stream does not advance.
  if (hi <= lo) return lo;
  return lo + static_cast<int>(Below(static_cast<size_t>(hi - lo) + 1));
}

// Keeps the top 53 bits and divides by 2^53, so the result is exact and stays below 1.
double Rng::Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

std::string Rng::Hex(size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n);
  uint64_t bits = 0;
  for (size_t i = 0; i < n; ++i) {
    // One draw feeds 16 digits, lowest bits first.
    if (i % 16 == 0) bits = Next();
    out.push_back(kDigits[bits & 0xf]);
    bits >>= 4;
  }
  return out;
}

uint64_t Hash(std::string_view text, uint64_t seed) {
  uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (char c : text) {
    // The cast keeps bytes above 0x7f from being sign-extended.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string IsoTime(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace drova::sandbox
