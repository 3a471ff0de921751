// Filter and Extract: the two operations that write records again.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "stat/fold.h"
#include "stat/ops.h"
#include "stat/rewrite.h"
#include "stat/scan.h"
#include "stat/walk.h"
#include "util/format.h"

namespace drova::stat {

namespace {

using detail::Path;
using detail::Span;
using detail::VKind;

enum class Op { Eq, Ne, Exists, Missing, Contains, Gt, Lt };

bool parseOp(std::string_view word, Op& op) {
  static constexpr std::pair<std::string_view, Op> kOps[] = {
      {"eq", Op::Eq},           {"ne", Op::Ne}, {"exists", Op::Exists}, {"missing", Op::Missing},
      {"contains", Op::Contains}, {"gt", Op::Gt}, {"lt", Op::Lt},
  };
  for (const auto& [name, o] : kOps) {
    if (name == word) {
      op = o;
      return true;
    }
  }
  return false;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// readNumber reads the whole text as a number: decimal notation (optional
// sign, digits, optional fraction, optional exponent) or inf, infinity or nan
// in any letter case, optionally signed, within the range of a double (a value
// too small to represent reads as zero).
bool readNumber(std::string_view t, double& out) {
  if (t.empty()) return false;
  bool neg = false;
  std::string_view body = t;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equalFoldASCII(body, "inf") || equalFoldASCII(body, "infinity")) {
    out = neg ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (equalFoldASCII(body, "nan")) {
    out = std::nan("");
    return true;
  }
  size_t i = 0;
  size_t digits = 0;
  while (i < body.size() && isDigit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && isDigit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const size_t exp_start = i;
    while (i < body.size() && isDigit(body[i])) ++i;
    if (i == exp_start) return false;
  }
  if (i != body.size()) return false;
  double v = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large is out of range; too small reads as zero (or a subnormal).
    const std::string copy(body);
    v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return false;
  } else if (r.ec != std::errc()) {
    return false;
  }
  out = neg ? -v : v;
  return true;
}

// Whether the lower-cased `text` contains `needle` (already lower case).
bool containsFolded(std::string_view text, std::string_view needle, std::string& buf) {
  buf.clear();
  detail::AppendLower(buf, text);
  return buf.find(needle) != std::string::npos;
}

struct Predicate {
  Path path;
  Op op = Op::Eq;
  std::string value;
  std::string value_lower;
  bool value_is_number = false;
  double number = 0;

  template <class V>
  bool test(V root, std::string& buf, std::string& lower) const {
    V v;
    const bool found = detail::Locate(root, path, v);
    switch (op) {
      case Op::Eq:
      case Op::Ne:
      case Op::Contains: return onKey(found, found ? detail::KeyText(v, buf) : std::string_view(), lower);
      case Op::Exists: return populated(found, v);
      case Op::Missing: return !populated(found, v);
      case Op::Gt:
      case Op::Lt: {
        double x = 0;
        if (!value_is_number || !found || !numberOf(v, buf, x)) return false;
        return op == Op::Gt ? x > number : x < number;
      }
    }
    return false;
  }

  // Whether the ops that look at the key text alone decide the record.
  bool byKey() const { return op == Op::Eq || op == Op::Ne || op == Op::Contains; }

  // Those ops, on whether a value was found and its key text.
  bool onKey(bool found, std::string_view key, std::string& lower) const {
    switch (op) {
      case Op::Eq: return found && key == value;
      case Op::Ne: return !found || key != value;
      case Op::Contains: return found && containsFolded(key, value_lower, lower);
      default: return false;
    }
  }

  // Found, with a key text that is neither empty nor "[]" nor "{}".
  template <class V>
  static bool populated(bool found, V v) {
    if (!found) return false;
    switch (v.kind()) {
      case VKind::Null: return false;
      case VKind::String: {
        const std::string_view s = v.string();
        return !s.empty() && s != "[]" && s != "{}";
      }
      case VKind::Array:
      case VKind::Object: return !v.emptyContainer();
      default: return true;
    }
  }

  // The key text of a number is the shortest text that reads back to it, so
  // the number itself is what that text reads as.
  template <class V>
  static bool numberOf(V v, std::string& buf, double& out) {
    switch (v.kind()) {
      case VKind::Number: out = v.number(); return true;
      case VKind::String: return readNumber(v.string(), out);
      default: (void)buf; return false;
    }
  }
};

struct KeepWorker {
  const Predicate* pred = nullptr;
  std::vector<Span> kept;
  std::string buf, lower;

  template <class V>
  void add(Span sp, V root) {
    if (pred == nullptr || pred->test(root, buf, lower)) kept.push_back(sp);
  }
};

// Walks the stream keeping the spans of the records `pred` holds of (all of
// them without one), in input order.
Result<std::vector<Span>> keep(const detail::StreamData& d, const Predicate* pred) {
  auto workers = detail::Walk<KeepWorker>(d, [&](size_t) {
    KeepWorker w;
    w.pred = pred;
    return w;
  });
  if (!workers) return std::move(workers).error();
  std::vector<KeepWorker>& ws = *workers;
  size_t n = 0;
  for (const KeepWorker& w : ws) n += w.kept.size();
  std::vector<Span> spans = std::move(ws[0].kept);
  spans.reserve(n);
  for (size_t i = 1; i < ws.size(); ++i) spans.insert(spans.end(), ws[i].kept.begin(), ws[i].kept.end());
  return spans;
}

// What the output of a filter may hold in memory while the stream is still
// being read, as a share of the input: within it, records are written as
// they are met; beyond it, their places are kept and they are written from
// their text (or decoded again) once the whole stream is known to be valid.
// A filter that keeps a few records then writes them all ahead.
constexpr size_t kWrittenAheadShare = 4;  // a quarter of the input

// A record written ahead from its text needs no decoding at all (the
// rewriter takes only text the decoder reads without a fault): Extract's
// records are written so, and a filter's wherever the text shows the value
// its predicate looks at. Where the input is read from its file, and so not
// held in memory, the output may take up to 5/4 of its size and is then
// nearly all written this way, in one pass; from memory, a quarter. Either
// way no more than a quarter of the machine's memory: a larger output is
// written the rest of the way after the stream is read.
constexpr size_t kAheadFromFile = 5;  // quarters of the input

size_t aheadFromFile(size_t input) {
  size_t cap = SIZE_MAX;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) cap = static_cast<size_t>(pages) / 4 * static_cast<size_t>(page);
  return std::min(input / 4 * kAheadFromFile, cap);
}

template <class Emit>
struct WriteWorker {
  const Predicate* pred = nullptr;
  const Emit* emit = nullptr;
  const detail::Rewriter* rewriter = nullptr;
  size_t budget = 0;
  detail::OutBuf out;      // the records written ahead, in order
  detail::Spans rest;  // the records after those, to write later
  std::string buf, lower;
  bool declined = false;  // take() has just tried the record's text

  // A record within the budget is written from its text before it is
  // decoded when it is kept: always without a predicate, and with one when
  // the text shows the value it looks at and the predicate holds of it. The
  // decoder then sees only the records the rewriter declines and those a
  // filter drops, which must still be known to be valid.
  bool take(Span, std::string_view text) {
    declined = false;
    if (!rest.empty() || out.size() >= budget) return false;
    if (pred == nullptr) {
      declined = !rewriter->write(text, out);
      return !declined;
    }
    if (!pred->byKey()) return false;
    std::string_view key;
    const detail::TextAt at = detail::PeekKeyText(text, pred->path, key);
    if (at == detail::TextAt::kUnsure || !pred->onKey(at == detail::TextAt::kText, key, lower)) return false;
    const size_t mark = out.size();
    bool duplicates = false;
    if (!rewriter->write(text, out, &duplicates)) {
      declined = true;
      return false;
    }
    // The value found was the first of its name: a later one decides.
    if (duplicates) {
      out.truncate(mark);
      return false;
    }
    return true;
  }

  template <class V>
  void add(Span sp, std::string_view text, V root) {
    if (pred != nullptr && !pred->test(root, buf, lower)) return;
    if (rest.empty() && out.size() < budget) {
      // From its text where it can: cheaper than walking the decoded record.
      if (declined || !rewriter->write(text, out)) (*emit)(root, out);
    } else {
      rest.push_back(sp);
    }
    declined = false;
  }
};

// Writes every record `pred` holds of (all without one), in input order,
// once the whole stream has been read without a fault: by emit(record, out)
// as it is met, or later from its text by `rewriter` (which writes the same
// bytes) where that can do without decoding it again.
template <class Emit>
Result<void> writeKept(const detail::StreamData& d, const Predicate* pred, const detail::Rewriter& rewriter,
                       const Emit& emit, const detail::Sink& sink) {
  size_t budget = d.bytes.size() / kWrittenAheadShare;
  if (d.bytes.readable()) budget = std::max(budget, aheadFromFile(d.bytes.size()));
  budget /= detail::RunCount(d);
  auto workers = detail::Walk<WriteWorker<Emit>>(d, [&](size_t) {
    WriteWorker<Emit> w;
    w.pred = pred;
    w.emit = &emit;
    w.rewriter = &rewriter;
    w.budget = budget;
    return w;
  });
  if (!workers) return std::move(workers).error();
  for (WriteWorker<Emit>& w : *workers) {
    if (!w.out.empty()) {
      Result<void> r = sink(w.out.view());
      if (!r) return r;
      w.out.release();
    }
    static_assert(detail::kPadding >= detail::kRewritePadding);
    Result<void> r = detail::WriteSpans(
        d, w.rest, [&](std::string_view text, detail::OutBuf& o) { return rewriter.write(text, o); }, emit, sink);
    if (!r) return r;
  }
  return {};
}

}  // namespace

Result<void> Filter(const Stream& s, std::string_view path, std::string_view op, std::string_view value,
                    const Sink& out) {
  const detail::StreamData& d = detail::StreamAccess::get(s);
  Predicate pred;
  if (!parseOp(op, pred.op)) {
    // Faults of the input come first: the records were read before the
    // predicate was looked at.
    Result<std::vector<Span>> all = keep(d, nullptr);
    if (!all) return std::move(all).error();
    return Error{Kind::Usage,
                 fmt::format("unknown op {} (want: eq|ne|exists|missing|contains|gt|lt)", util::Quote(op))};
  }
  pred.path = detail::ParsePath(path);
  pred.value = std::string(value);
  detail::AppendLower(pred.value_lower, value);
  pred.value_is_number = readNumber(value, pred.number);
  const detail::Rewriter rewriter("null");
  return writeKept(
      d, &pred, rewriter, [](auto view, auto& o) { detail::WriteRecord(o, view, nullptr, {}, "null"); }, out);
}

Result<void> Extract(const Stream& s, std::string_view path, const Pattern& pattern, std::string_view newKey,
                     const Sink& out) {
  const detail::StreamData& d = detail::StreamAccess::get(s);
  const Path p = detail::ParsePath(path);
  const detail::Rewriter rewriter("{}", &p, &pattern, newKey);
  return writeKept(
      d, nullptr, rewriter,
      [&](auto view, auto& o) {
        thread_local std::string buf;
        decltype(view) v;
        std::string_view match;
        if (detail::Locate(view, p, v) && pattern.Find(detail::KeyText(v, buf), match)) {
          detail::WriteRecord(o, view, &newKey, match, "{}");
        } else {
          detail::WriteRecord(o, view, nullptr, {}, "{}");
        }
      },
      out);
}

}  // namespace drova::stat
