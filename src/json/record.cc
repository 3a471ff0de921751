// The record reader's half of the simdjson adapter: RecordView reads the
// parser's tape, whose layout is fixed for the library's version 3 (checked
// below); no simdjson type leaves this file.

#include "json/record.h"

#include <simdjson.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "json/scan.h"

namespace drova::json {

static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3, "RecordView reads the tape layout of simdjson 3");
static_assert(kRecordPadding >= simdjson::SIMDJSON_PADDING);

struct RecordReader::Parser {
  simdjson::dom::parser dom;
};

namespace {

constexpr uint64_t kInteger = uint64_t{'l'} << 56;

// Words [from, last) paired with the word after each; the last pair ends at
// the closing root word.
bool integerZeroFrom(const uint64_t* tape, uint64_t from, uint64_t last) {
  bool any = false;
  for (uint64_t i = from; i < last; ++i) any |= (tape[i] == kInteger) & (tape[i + 1] == 0);
  return any;
}

#if defined(__x86_64__)
// Four pairs at a time where the processor has AVX2 (the compiler does not
// vectorise the loop above by itself).
[[gnu::target("avx2")]] bool integerZeroAVX2(const uint64_t* tape, uint64_t last) {
  const __m256i integer = _mm256_set1_epi64x(static_cast<long long>(kInteger));
  const __m256i zero = _mm256_setzero_si256();
  __m256i any = zero;
  uint64_t i = 1;
  for (; i + 4 <= last; i += 4) {
    const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tape + i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tape + i + 1));
    any = _mm256_or_si256(any, _mm256_and_si256(_mm256_cmpeq_epi64(words, integer), _mm256_cmpeq_epi64(next, zero)));
  }
  return !_mm256_testz_si256(any, any) || integerZeroFrom(tape, i, last);
}
#endif

// Whether the parsed document may hold the integer 0, read from the tape: an
// integer is the word 'l' << 56 followed by its value. The words are compared
// pairwise without telling values from entries, so a number whose bits happen
// to look like that pair also gives true: that only sends the record to the
// slower check.
bool hasIntegerZero(const simdjson::dom::document& doc) {
  const uint64_t* tape = doc.tape.get();
  constexpr uint64_t kPayload = (uint64_t{1} << 56) - 1;
  const uint64_t last = tape[0] & kPayload;  // the closing root word
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return integerZeroAVX2(tape, last);
#endif
  return integerZeroFrom(tape, 1, last);
}

}  // namespace

RecordReader::RecordReader() : parser_(std::make_unique<Parser>()) {}
RecordReader::~RecordReader() = default;
RecordReader::RecordReader(RecordReader&&) noexcept = default;
RecordReader& RecordReader::operator=(RecordReader&&) noexcept = default;

RecordReader::Outcome RecordReader::read(std::string_view text) {
  simdjson::dom::parser& dom = parser_->dom;
  auto r = dom.parse(text.data(), text.size(), false);
  // A record with no integer 0 cannot have lost the sign of a -0; only one
  // that has one needs its text looked at.
  if (!r.error() && (!hasIntegerZero(dom.doc) || !detail::MayHoldNegativeZero(text))) {
    const uint64_t* tape = dom.doc.tape.get();
    view_ = RecordView(tape + 1, tape, dom.doc.string_buf.get());
    return Outcome::Tape;
  }
  Result<Value> v = Parse(text);
  if (!v) {
    error_ = v.error().msg;
    return Outcome::Failed;
  }
  tree_ = std::move(v).value();
  return Outcome::Tree;
}

}  // namespace drova::json
