// The formatting of values: the template printf (any format text over a
// fixed list of arguments of every kind), %q quoting (which must read back as
// the quoted bytes) and %g and the other float layouts (which must read back
// as the same double). The first eight bytes are the double, the rest the
// format and the text to quote.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "json/value.h"
#include "render/template/print.h"
#include "util/format.h"
#include "util/unicode.h"

using namespace drova;

namespace {

// unquote reads a literal of the form Quote writes.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size(); ++i) {
    if (q[i] != '\\') {
      if (q[i] == '"') return std::nullopt;
      out.push_back(q[i]);
      continue;
    }
    if (++i >= q.size()) return std::nullopt;
    const char c = q[i];
    const std::string_view simple = "abfnrtv\\\"";
    const std::string_view means = "\a\b\f\n\r\t\v\\\"";
    if (const size_t at = simple.find(c); at != std::string_view::npos) {
      out.push_back(means[at]);
      continue;
    }
    const size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
    if (digits == 0) return std::nullopt;
    const std::string hex(q.substr(i + 1, digits));
    if (hex.size() != digits || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return std::nullopt;
    }
    const unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
    if (c == 'x') {
      out.push_back(static_cast<char>(v));
    } else {
      util::AppendRune(out, static_cast<char32_t>(v));
    }
    i += digits;
  }
  return out;
}

void checkFloat(double d) {
  for (const char layout : {'e', 'f', 'g'}) {
    const std::string text = util::FormatFloat(d, layout);
    if (std::isnan(d)) {
      fuzz::Check(text == "NaN", "NaN is written otherwise", text);
      continue;
    }
    if (std::isinf(d)) {
      fuzz::Check(text == (d > 0 ? "+Inf" : "-Inf"), "an infinity is written otherwise", text);
      continue;
    }
    const double back = std::strtod(text.c_str(), nullptr);
    fuzz::Check(back == d && std::signbit(back) == std::signbit(d), "a written double reads back otherwise", text);
  }
  fuzz::Check(util::FormatG(d) == util::FormatFloat(d, 'g'), "FormatG and FormatFloat 'g' differ");
}

const std::vector<render::tmpl::Val>& arguments() {
  using render::tmpl::Val;
  // The values point into the document, which lives as long as they do.
  static const json::Value doc = json::Parse(R"({"l":[1,"two",null,[3]],"m":{"k":"v","a":[]}})").value();
  static const std::vector<Val> args = [] {
    return std::vector<Val>{
        Val::Int(-42), Val::Float(3.25), Val::String("h\u00e9\"llo\n"), Val::Bool(true),
        Val(), Val::NilBox(), Val::FromJSON(*doc.find("l"), false), Val::FromJSON(*doc.find("m"), true),
        Val::Int(7), Val::Float(-0.0),
    };
  }();
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= sizeof(double)) {
    double d = 0;
    std::memcpy(&d, data, sizeof d);
    checkFloat(d);
    data += sizeof d;
    size -= sizeof d;
  }
  const std::string_view text = fuzz::Text(data, size);

  const std::string q = util::Quote(text);
  const std::optional<std::string> back = unquote(q);
  fuzz::Check(back.has_value(), "a quoted text is no literal", q);
  fuzz::Check(*back == text, "a quoted text reads back as other bytes", q);
  fuzz::Check(util::ValidUTF8(q), "a quoted text is not valid UTF-8", q);

  // A format uses at most the ten arguments; any of them may be missing.
  const std::vector<render::tmpl::Val>& all = arguments();
  const size_t n = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % (all.size() + 1);
  const std::vector<render::tmpl::Val> args(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
  const std::string out = render::tmpl::Sprintf(text, args);
  (void)render::tmpl::Sprint(args);
  (void)render::tmpl::Sprintln(args);
  // A width pads every element of a list or map, up to a million blanks
  // each; the arguments hold fewer than 16 values in all.
  const size_t verbs = static_cast<size_t>(std::count(text.begin(), text.end(), '%')) + 1;
  fuzz::Check(out.size() <= verbs * 16 * (1000000 + 1024) + 4 * text.size(), "printf output out of proportion");
  return 0;
}
