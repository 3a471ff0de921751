/*
 * Converts bytes to padded Base64 text and back by packing 24 bits at a time into an integer:
 * three bytes against four sextets. Both directions rest on one alphabet string, the decoder
 * through a reverse table built from it at compile time.
 */
#include "config/base64.h"

#include <array>
#include <cstdint>

namespace drova::config {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks bytes outside the alphabet, since 0 is the value of "A". Indexing by unsigned char
// keeps bytes from 0x80 up from turning into negative indexes.
constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> v{};
  v.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return v;
}();

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t group = 0;
    for (size_t j = 0; j < 3; ++j) {
      group <<= 8;
      if (j < n) group |= static_cast<unsigned char>(bytes[i + j]);
    }
    for (size_t j = 0; j < 4; ++j) {
      // n bytes fill n + 1 sextets, the rest is padding: "M" has n = 1 and gives "TQ==".
      out += j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=';
    }
  }
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  uint32_t group = 0;
  int have = 0;     // sextets in `group`
  int padding = 0;  // "=" seen
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int8_t v = kValues[static_cast<unsigned char>(c)];
    if (v < 0 || padding > 0) return std::nullopt;
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out += static_cast<char>((group >> 16) & 0xFF);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      have = 0;
    }
  }
  // A final group of 2 or 3 sextets holds 1 or 2 bytes and is padded to 4.
  if (have == 0) {
    if (padding != 0) return std::nullopt;
  } else {
    // A lone sextet has 6 bits, too few for a byte. "TQ==" passes with have 2 and padding 2; the
    // shift by 12 then moves its first 8 bits to where the byte is read, giving "M".
    if (have == 1 || have + padding != 4) return std::nullopt;
    group <<= 6 * (4 - have);
    out += static_cast<char>((group >> 16) & 0xFF);
    if (have == 3) out += static_cast<char>((group >> 8) & 0xFF);
  }
  return out;
}

}  // namespace drova::config
