// The JSON reader against its parts: Parse, the validating scan the fast
// parser leans on (and the rewrites it supplies), ParseMembers and the record
// reader, which reads in place what it can and as a tree what it must, a record
// at a time or the lines of a block together. They must accept and refuse the
// same texts and give the same value; values are compared as written JSON, so
// a negative zero counts.

#include <string>

#include "fuzz_check.h"
#include "json/record.h"
#include "json/scan.h"
#include "json/value.h"
#include "util/unicode.h"

using namespace drova;

namespace {

// Folds both outcomes into one string, so a single comparison covers value and error alike.
// Written JSON cannot begin with "error: ", so an accepted text never equals a refused one.
std::string describe(const Result<json::Value>& r) {
  return r.ok() ? json::Write(*r) : "error: " + r.error().msg;
}

// Runs only for texts Parse accepted, with want as its value. An array or a scalar is valid JSON,
// yet ParseMembers has to refuse it.
void checkMembers(std::string_view text, const json::Value& want) {
  auto members = json::ParseMembers(text);
  if (!want.isObject()) {
    fuzz::Check(!members.ok(), "ParseMembers takes a document that is no object", json::Write(want));
    return;
  }
  fuzz::Check(members.ok(), "ParseMembers refuses an object", json::Write(want),
              members.ok() ? "" : members.error().msg);
  const json::Object& obj = want.asObject();
  // The loop below looks up only the names ParseMembers gives, so a member it dropped would show
  // up here alone.
  fuzz::Check(members->size() == obj.size(), "ParseMembers gives another number of members");
  for (const auto& [name, m] : *members) {
    const json::Value* v = obj.find(name) == obj.end() ? nullptr : &obj.find(name)->second;
    // Check aborts on a null v, which makes the dereferences of v after it valid.
    fuzz::Check(v != nullptr, "ParseMembers gives a member the parser has not", name);
    fuzz::Check(json::Write(m.value) == json::Write(*v), "ParseMembers gives another value", json::Write(m.value),
                json::Write(*v));
    // The raw slice must be a complete JSON text by itself, and parse to the same value as the
    // member.
    Result<json::Value> raw = json::Parse(m.raw);
    fuzz::Check(raw.ok() && json::Write(*raw) == json::Write(*v), "a member's raw text reads as another value",
                m.raw, json::Write(*v));
  }
}

// Rebuilds a tree from the view, recursing into arrays and objects, so that it can be written by
// the same json::Write as the parser's value.
json::Value toValue(json::RecordView v) {
  switch (v.kind()) {
    case json::Type::Null: return json::Value();
    case json::Type::Bool: return v.boolean();
    case json::Type::Number: return v.number();
    case json::Type::String: return std::string(v.string());
    case json::Type::Array: {
      json::Array a;
      v.forEachElement([&](json::RecordView c) { a.push_back(toValue(c)); });
      return a;
    }
    case json::Type::Object: {
      json::Object o;
      // Should a name be visited twice, the later value replaces the earlier: a visited with 1 and
      // then 2 leaves 2.
      v.forEachMember(
          [&](std::string_view k, json::RecordView c) { o.insert_or_assign(std::string(k), toValue(c)); });
      return o;
    }
  }
  return json::Value();
}

// `t` is followed by the padding the reader may read.
void checkRead(json::RecordReader& reader, std::string_view t, const std::string& want) {
  switch (reader.read(t)) {
    case json::RecordReader::Outcome::Tape:
      fuzz::Check(json::Write(toValue(reader.view())) == want, "the record view reads another value",
                  json::Write(toValue(reader.view())), want);
      break;
    case json::RecordReader::Outcome::Tree:
      fuzz::Check(json::Write(reader.tree()) == want, "the record reader's tree differs", json::Write(reader.tree()),
                  want);
      break;
    case json::RecordReader::Outcome::Failed:
      fuzz::Check("error: " + reader.error() == want, "the record reader refuses differently", reader.error(), want);
      break;
  }
}

void checkRecord(std::string_view text, const std::string& want) {
  thread_local json::RecordReader reader;
  std::string padded(text);
  padded.append(json::kRecordPadding, ' ');
  checkRead(reader, std::string_view(padded).substr(0, text.size()), want);
}

// The lines of the text parsed together as a block read as each line does
// on its own, white space around it left out.
void checkBlock(std::string_view text) {
  thread_local json::RecordReader reader;
  std::string padded(text);
  padded.append(json::kRecordPadding, ' ');
  const std::string_view block = std::string_view(padded).substr(0, text.size());
  reader.beginBlock(block);
  for (size_t at = 0; at <= block.size();) {
    size_t end = block.find('\n', at);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(at, end - at);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.empty()) checkRead(reader, line, describe(json::Parse(line)));
    at = end + 1;
  }
  reader.endBlock();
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
  checkRecord(text, want);
  checkBlock(text);
  return 0;
}
