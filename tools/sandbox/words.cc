/*
 * Each maker draws from the caller's generator and so moves it on, which means an added or removed
 * call shifts the values drawn after it. The row readers at the end draw nothing.
 */
#include "words.h"

#include <cmath>

namespace drova::sandbox::words {

std::string pick(Rng& r, std::span<const SV> words) {
  return std::string(words[r.Below(words.size())]);
}

json::Value round2(double d) { return json::Value(std::round(d * 100) / 100); }

std::string host(Rng& r) { return pick(r, kHostPrefixes) + "." + pick(r, kApexes); }

std::string ipv4(Rng& r) {
  static constexpr SV kNets[] = {"192.0.2.", "198.51.100.", "203.0.113."};
  return pick(r, kNets) + std::to_string(r.Range(1, 254));
}

std::string email(Rng& r) { return pick(r, kPeople) + "@acme-corp.com"; }

// The product is computed in int, so with 32 bits days must not exceed 24855.
std::string pastTime(Rng& r, int days) { return IsoTime(kEpoch - r.Range(0, days * 86400)); }

std::string lookalike(Rng& r, std::string base) {
  if (base.size() < 3) return base + "-secure";
  // For a five-letter base, i runs from 1 to 3, so base[i - 1] exists and the last letter stays in
  // place.
  size_t i = 1 + r.Below(base.size() - 2);
  switch (r.Below(3)) {
    case 0: std::swap(base[i], base[i - 1]); break;
    case 1: base.insert(i, 1, base[i]); break;
    default: base[i] = base[i] == 'o' ? '0' : base[i] == 'e' ? '3' : base[i] == 'i' ? '1' : 'x';
  }
  return base;
}

std::string idOf(const Row& row) {
  const json::Value* v = At(row, "_id");
  return v && v->isString() ? v->asString() : std::string();
}

std::string textOf(const Row& row, SV key) {
  const json::Value* v = At(row, key);
  return v && v->isString() ? v->asString() : std::string();
}

// --- tables -----------------------------------------------------------------

}  // namespace drova::sandbox::words
