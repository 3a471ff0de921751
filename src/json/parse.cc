// The simdjson adapter: no simdjson type leaves this file.

#include <simdjson.h>

#include <cassert>

#include "json/scan.h"
#include "json/value.h"
#include "util/unicode.h"

namespace drova::json {

namespace {

namespace dom = simdjson::dom;

// One parser per thread keeps its buffers between documents, which matters
// when a stream of records is read line by line.
// Its depth limit is the scan's, so both refuse the same documents.
static_assert(detail::kMaxDepth == simdjson::DEFAULT_MAX_DEPTH);
dom::parser& threadParser() {
  thread_local dom::parser parser;
  return parser;
}

// Each byte that is not part of valid UTF-8 becomes U+FFFD, so a stray byte
// in a string reads as the replacement character instead of failing the
// whole document.
std::string repairUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    const util::DecodedRune d = util::DecodeRune(s, i);
    if (d.rune == util::kRuneError && d.len == 1) {
      out.append("\xef\xbf\xbd");
    } else {
      out.append(s.substr(i, d.len));
    }
    i += d.len;
  }
  return out;
}

std::string describe(simdjson::error_code code) {
  switch (code) {
    case simdjson::EMPTY: return "unexpected end of JSON input";
    case simdjson::DEPTH_ERROR: return "exceeded max depth";
    case simdjson::CAPACITY: return "JSON document too large";
    default: break;
  }
  std::string msg = simdjson::error_message(code);
  if (!msg.empty() && msg.front() >= 'A' && msg.front() <= 'Z') msg.front() = static_cast<char>(msg.front() - 'A' + 'a');
  while (!msg.empty() && msg.back() == '.') msg.pop_back();
  return "invalid JSON: " + msg;
}

// Parses valid UTF-8 `t` into the thread's parser. The fast path takes the
// text as it is; when that fails or cannot be trusted, the scan names the
// fault or supplies the rewrites that make the text readable, and the
// rewritten text is kept in `storage`.
Result<dom::element> load(std::string_view t, std::string& storage) {
  dom::parser& parser = threadParser();
  if (!detail::MayHoldNegativeZero(t)) {
    auto r = parser.parse(t.data(), t.size());
    if (!r.error()) return r.value_unsafe();
    if (r.error() == simdjson::EMPTY || r.error() == simdjson::DEPTH_ERROR) {
      return errs::Plain(describe(r.error()));
    }
  }
  detail::Scan scan = detail::ScanText(t);
  if (!scan.error.empty()) return errs::Plain(std::move(scan.error));
  storage = detail::ApplyFixes(t, scan.fixes);
  auto r = parser.parse(storage.data(), storage.size());
  if (r.error()) return errs::Plain(describe(r.error()));
  return r.value_unsafe();
}

// The parser refuses documents nested deeper than kMaxDepth, which bounds
// this recursion.
Value convert(dom::element e) {
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      dom::array in = e.get_array().value_unsafe();
      Array out;
      out.reserve(in.size());
      for (dom::element child : in) out.push_back(convert(child));
      return out;
    }
    case dom::element_type::OBJECT: {
      // value_unsafe() of a temporary result is a reference into it: copy first.
      dom::object in = e.get_object().value_unsafe();
      Object out;
      for (dom::key_value_pair field : in) {
        out.insert_or_assign(std::string(field.key), convert(field.value));  // the last duplicate wins
      }
      return out;
    }
    case dom::element_type::INT64: return static_cast<double>(e.get_int64().value_unsafe());
    case dom::element_type::UINT64: return static_cast<double>(e.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE: return e.get_double().value_unsafe();
    case dom::element_type::STRING: return std::string(e.get_string().value_unsafe());
    case dom::element_type::BOOL: return e.get_bool().value_unsafe();
    case dom::element_type::NULL_VALUE: return Value();
  }
  return Value();
}

const char* typeName(dom::element_type t) {
  switch (t) {
    case dom::element_type::ARRAY: return "an array";
    case dom::element_type::OBJECT: return "an object";
    case dom::element_type::STRING: return "a string";
    case dom::element_type::BOOL: return "a boolean";
    case dom::element_type::NULL_VALUE: return "null";
    default: return "a number";
  }
}

// The text as parsed: `text` itself, or its repair when it is not valid
// UTF-8 (kept in `repaired`).
std::string_view validText(std::string_view text, std::string& repaired) {
  if (simdjson::validate_utf8(text.data(), text.size())) return text;
  repaired = repairUTF8(text);
  return repaired;
}

}  // namespace

Result<Value> Parse(std::string_view text) {
  std::string repaired;
  std::string storage;
  Result<dom::element> root = load(validText(text, repaired), storage);
  if (!root) return std::move(root).error();
  return convert(root.value());
}

Result<std::map<std::string, RawMember, std::less<>>> ParseMembers(std::string_view text) {
  std::string repaired;
  const std::string_view t = validText(text, repaired);
  std::string storage;
  Result<dom::element> root = load(t, storage);
  if (!root) return std::move(root).error();
  if (root->type() != dom::element_type::OBJECT) {
    return errs::Plain(std::string("expected a JSON object, found ") + typeName(root->type()));
  }
  // The parser keeps no positions, so the scan finds each member's raw text;
  // both list the members in the order of the text.
  const detail::Scan scan = detail::ScanText(t);
  if (!scan.error.empty()) return errs::Plain(scan.error);
  std::map<std::string, RawMember, std::less<>> out;
  size_t i = 0;
  dom::object obj = root->get_object().value_unsafe();
  for (dom::key_value_pair field : obj) {
    RawMember m{convert(field.value), {}};
    if (i < scan.members.size()) {
      const detail::Span span = scan.members[i];
      m.raw = std::string(t.substr(span.begin, span.end - span.begin));
    } else {
      assert(false && "the scan and the parser disagree on the members");
      m.raw = Write(m.value);
    }
    ++i;
    out.insert_or_assign(std::string(field.key), std::move(m));
  }
  return out;
}

}  // namespace drova::json
