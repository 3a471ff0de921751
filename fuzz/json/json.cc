// The JSON reader against its parts: Parse, the validating scan the fast
// parser leans on (and the rewrites it supplies), and ParseMembers. They must
// accept and refuse the same texts and give the same value; values are
// compared as written JSON, so a negative zero counts.

#include <string>

#include "fuzz_check.h"
#include "json/scan.h"
#include "json/value.h"
#include "util/unicode.h"

using namespace drova;

namespace {

std::string describe(const Result<json::Value>& r) {
  return r.ok() ? json::Write(*r) : "error: " + r.error().msg;
}

void checkMembers(std::string_view text, const json::Value& want) {
  auto members = json::ParseMembers(text);
  if (!want.isObject()) {
    fuzz::Check(!members.ok(), "ParseMembers takes a document that is no object", json::Write(want));
    return;
  }
  fuzz::Check(members.ok(), "ParseMembers refuses an object", json::Write(want),
              members.ok() ? "" : members.error().msg);
  const json::Object& obj = want.asObject();
  fuzz::Check(members->size() == obj.size(), "ParseMembers gives another number of members");
  for (const auto& [name, m] : *members) {
    const json::Value* v = obj.find(name) == obj.end() ? nullptr : &obj.find(name)->second;
    fuzz::Check(v != nullptr, "ParseMembers gives a member the parser has not", name);
    fuzz::Check(json::Write(m.value) == json::Write(*v), "ParseMembers gives another value", json::Write(m.value),
                json::Write(*v));
    Result<json::Value> raw = json::Parse(m.raw);
    fuzz::Check(raw.ok() && json::Write(*raw) == json::Write(*v), "a member's raw text reads as another value",
                m.raw, json::Write(*v));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  const Result<json::Value> fast = json::Parse(text);
  const std::string want = describe(fast);
  if (!fast.ok()) fuzz::Check(fast.error().plain, "a parse error is not plain", fast.error().msg);

  // The scan takes valid UTF-8 only; the parsers repair the rest first.
  if (util::ValidUTF8(text)) {
    const json::detail::Scan scan = json::detail::ScanText(text);
    fuzz::Check(scan.error.empty() == fast.ok(), "the scan and the fast parser differ on acceptance",
                scan.error.empty() ? "scan accepts" : scan.error, want);
    if (fast.ok()) {
      const std::string fixed = json::detail::ApplyFixes(text, scan.fixes);
      fuzz::Check(describe(json::Parse(fixed)) == want, "the scan's rewrites change the value",
                  fixed, want);
    }
  }

  if (fast.ok()) checkMembers(text, *fast);
  return 0;
}
