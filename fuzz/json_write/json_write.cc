// Write, then Parse: whatever value a JSON text reads as is written compact
// and indented, and both texts must read back as the same value and be
// written again as the same text. Written JSON is valid UTF-8 whatever the
// value's strings hold.

#include <string>

#include "fuzz_check.h"
#include "json/value.h"
#include "util/unicode.h"

using namespace drova;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  // A text that is no JSON still makes a value: a string of its bytes.
  // Its invalid UTF-8 is written as U+FFFD, so the value compared is the
  // one that first writing gives.
  Result<json::Value> in = json::Parse(text);
  const json::Value given = in.ok() ? *in : json::Value(std::string(text));
  Result<json::Value> first = json::Parse(json::Write(given));
  fuzz::Check(first.ok(), "written JSON does not read back", json::Write(given));
  const json::Value& v = *first;
  const std::string compact = json::Write(v);
  for (const json::Indent indent : {json::Indent::None, json::Indent::TwoBlanks}) {
    const std::string out = json::Write(v, indent);
    fuzz::Check(util::ValidUTF8(out), "written JSON is not valid UTF-8", out);
    Result<json::Value> back = json::Parse(out);
    fuzz::Check(back.ok(), "written JSON does not read back", out, back.ok() ? "" : back.error().msg);
    fuzz::Check(*back == v && json::Write(*back) == compact, "written JSON reads back as another value", out,
                json::Write(*back));
    std::string appended = "x";
    json::WriteTo(appended, v, indent);
    fuzz::Check(appended == "x" + out, "WriteTo and Write differ", appended, out);
  }
  // A string of any bytes is written as a literal that reads back as the same
  // string with each invalid byte replaced.
  std::string lit;
  json::WriteString(lit, text);
  Result<json::Value> s = json::Parse(lit);
  fuzz::Check(s.ok() && s->isString(), "a written string does not read back", lit);
  Result<json::Value> repaired = json::Parse(json::Write(json::Value(s->asString())));
  fuzz::Check(repaired.ok() && *repaired == *s, "a repaired string is not stable", lit);
  return 0;
}
