// The record reader's half of the simdjson adapter: RecordView reads the
// parser's tape, whose layout is fixed for the library's version 3 (checked
// below); no simdjson type leaves this file.

#include "json/record.h"

#include <algorithm>

#include <simdjson.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "json/scan.h"

namespace drova::json {

static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3, "RecordView reads the tape layout of simdjson 3");
static_assert(kRecordPadding >= simdjson::SIMDJSON_PADDING);
// A document's strings take at most 5/3 of its text (an empty string: 2
// bytes of text and a comma, 4 of size and 1 of end), and the library
// allocates that bound and a padding more: a string's head can always be read.
static_assert(RecordView::kHeadBytes + 4 <= simdjson::SIMDJSON_PADDING);

struct RecordReader::Parser {
  simdjson::dom::parser dom;  // a record on its own

  // The records of a block, parsed together: the block's bytes, the stream
  // of its documents and the one the stream is at.
  simdjson::dom::parser block_dom;
  simdjson::dom::document_stream stream;
  simdjson::dom::document_stream::iterator at;
  const char* begin = nullptr;
  const char* end = nullptr;
  bool live = false;   // documents are left, and none has failed
  bool taken = false;  // the stream's document was looked at: move on first

  // Whether `text` is the block's next record, an object whose document
  // spans exactly the text, parsed without a fault into block_dom.
  bool next(std::string_view text) {
    if (text.empty() || text.data() < begin || text.data() + text.size() > end) return false;
    const auto b = static_cast<size_t>(text.data() - begin);
    for (;;) {
      if (taken) {
        ++at;
        taken = false;
      }
      if (!(at != stream.end()) || (*at).error()) {
        // The records after a fault are read one at a time, as they would
        // be without the block.
        live = false;
        return false;
      }
      const size_t start = at.current_index();
      if (start > b) return false;  // no document starts here: the text is read on its own
      taken = true;
      if (start < b) continue;  // part of a text that was read on its own
      return text.front() == '{' && at.source().size() == text.size();
    }
  }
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

void RecordReader::beginBlock(std::string_view block) {
  Parser& p = *parser_;
  p.begin = block.data();
  p.end = block.data() + block.size();
  p.taken = false;
  p.live = false;
  // Lines that long pay little for being read on their own, and a block of
  // them would take a second parser's memory for their size.
  constexpr size_t kMostBlock = size_t{1} << 20;
  if (block.empty() || block.size() > kMostBlock) return;
  // One batch for the whole block, whose structure is found in one pass.
  constexpr size_t kLeastBatch = size_t{1} << 17;
  if (p.block_dom.parse_many(block.data(), block.size(), std::max(block.size(), kLeastBatch)).get(p.stream) !=
      simdjson::SUCCESS) {
    return;
  }
  p.at = p.stream.begin();
  p.live = true;
}

void RecordReader::endBlock() {
  Parser& p = *parser_;
  p.live = false;
  p.begin = p.end = nullptr;
}

RecordReader::Outcome RecordReader::read(std::string_view text) {
  Parser& p = *parser_;
  if (p.live && p.next(text) && (!hasIntegerZero(p.block_dom.doc) || !detail::MayHoldNegativeZero(text))) {
    const uint64_t* tape = p.block_dom.doc.tape.get();
    view_ = RecordView(tape + 1, tape, p.block_dom.doc.string_buf.get());
    from_block_ = true;
    return Outcome::Tape;
  }
  from_block_ = false;
  simdjson::dom::parser& dom = p.dom;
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
