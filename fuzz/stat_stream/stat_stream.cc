// The record stream of the analysis verbs against the general JSON reader.
// A model reads the text the simple way (lines split and trimmed, each one
// given to json::Parse; the array form given to json::Parse whole) and
// computes the verbs' answers with the record rules of record.h. The stream
// reader and the operations, which read records in place, must agree with
// it: the same records or the same fault, the same groups, distinct values,
// kept records and extracted keys.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "json/value.h"
#include "stat/ops.h"
#include "stat/pattern.h"
#include "stat/record.h"
#include "stat/stream.h"
#include "util/unicode.h"

using namespace drova;

namespace {

// White space as the line trimming knows it: ASCII blanks and controls,
// U+0085, U+00A0 and the Unicode space separators.
bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    const util::DecodedRune d = util::DecodeRune(s, 0);
    if (!isSpaceRune(d.rune) || (d.rune == util::kRuneError && d.len == 1)) break;
    s.remove_prefix(d.len);
  }
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const util::DecodedRune d = util::DecodeRune(s, start);
    if (start + d.len != s.size() || !isSpaceRune(d.rune) || (d.rune == util::kRuneError && d.len == 1)) break;
    s.remove_suffix(d.len);
  }
  return s;
}

const char* typeOf(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null: return "null";
    case json::Type::Bool: return "a boolean";
    case json::Type::Number: return "a number";
    case json::Type::String: return "a string";
    case json::Type::Array: return "an array";
    case json::Type::Object: return "an object";
  }
  return "";
}

// What the model expects: the records, or the fault's message; nothing
// when the model cannot tell (the array form followed by other text).
struct Expected {
  bool known = true;
  std::vector<json::Value> records;
  std::string error;
};

Expected model(std::string_view text) {
  Expected e;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  text.remove_prefix(i);
  if (text.empty()) return e;
  if (text[0] == '[') {
    Result<json::Value> v = json::Parse(text);
    if (!v.ok()) {
      e.known = false;  // the reader stops at the array's end and may succeed
      return e;
    }
    for (const json::Value& el : v->asArray()) {
      if (!el.isObject() && !el.isNull()) {
        e.error = std::string("input is not valid JSON: expected a JSON object, found ") + typeOf(el);
        return e;
      }
      e.records.push_back(el);
    }
    return e;
  }
  int line_no = 0;
  for (const std::string& raw : fuzz::Split(text, '\n')) {
    ++line_no;
    const std::string_view line = trimSpace(raw);
    if (line.empty()) continue;
    Result<json::Value> v = json::Parse(line);
    std::string fault;
    if (!v.ok()) {
      fault = v.error().msg;
    } else if (!v->isObject() && !v->isNull()) {
      fault = std::string("expected a JSON object, found ") + typeOf(*v);
    }
    if (!fault.empty()) {
      e.error = "line " + std::to_string(line_no) + " is not valid JSON: " + fault;
      e.records.clear();
      return e;
    }
    e.records.push_back(*v);
  }
  return e;
}

const std::string_view kPaths[] = {"a", "a.b", "0", "b.0", ""};

std::string keyAt(const json::Value& rec, std::string_view path) {
  return stat::Key(stat::Get(rec, path));
}

std::vector<std::string> collect(const std::function<Result<void>(const stat::Sink&)>& op) {
  std::string out;
  Result<void> r = op([&out](std::string_view block) -> Result<void> {
    out.append(block);
    return {};
  });
  fuzz::Check(r.ok(), "an operation fails on a stream that reads", r.ok() ? "" : r.error().msg);
  std::vector<std::string> lines = fuzz::Split(out, '\n');
  fuzz::Check(lines.back().empty(), "an operation's output does not end with a line feed", out);
  lines.pop_back();
  return lines;
}

void checkFilter(const stat::Stream& s, const std::vector<json::Value>& recs, std::string_view path,
                 std::string_view op, std::string_view value) {
  std::vector<std::string> want;
  for (const json::Value& rec : recs) {
    const json::Value* v = stat::Get(rec, path);
    const std::string key = stat::Key(v);
    const bool populated = v != nullptr && !key.empty() && key != "[]" && key != "{}";
    const bool keep = op == "exists"    ? populated
                      : op == "missing" ? !populated
                      : op == "ne"      ? v == nullptr || key != value
                                        : v != nullptr && key == value;
    if (keep) want.push_back(json::Write(rec));
  }
  const std::vector<std::string> got =
      collect([&](const stat::Sink& out) { return stat::Filter(s, path, op, value, out); });
  fuzz::Check(got == want, "Filter keeps other records", std::string(path) + " " + std::string(op),
              got.size() == want.size() ? "(same count)" : "(another count)");
}

// The schema rows of the records, the simple way: every member path to the
// default depth, with its type names, count, distinct key texts and first
// short one. Its examples are compared only when no member name holds a
// "." (two spellings of a path may then give either's).
struct SchemaRow {
  std::set<std::string> types;
  uint64_t present = 0;
  std::set<std::string> seen;
  std::string example;
};

void schemaWalk(const json::Value& obj, const std::string& prefix, int level, std::map<std::string, SchemaRow>& rows,
                bool& dotted) {
  for (const auto& [name, value] : obj.asObject()) {
    if (name.find('.') != std::string::npos) dotted = true;
    const std::string path = level == 1 ? name : prefix + "." + name;
    SchemaRow& r = rows[path];
    ++r.present;
    r.types.insert(std::string(stat::typeName(value)));
    const std::string key = stat::Key(&value);
    if (!key.empty()) {
      r.seen.insert(key);
      if (r.example.empty() && key.size() <= stat::kExampleMaxBytes) r.example = key;
    }
    if (value.isObject() && level < stat::kDefaultSchemaDepth) schemaWalk(value, path, level + 1, rows, dotted);
  }
}

void checkSchema(const stat::Stream& s, const std::vector<json::Value>& recs) {
  std::map<std::string, SchemaRow> rows;
  bool dotted = false;
  for (const json::Value& rec : recs) {
    if (rec.isObject()) schemaWalk(rec, "", 1, rows, dotted);
  }
  auto schema = stat::Schema(s, stat::kDefaultSchemaDepth);
  fuzz::Check(schema.ok(), "Schema fails on a stream that reads");
  fuzz::Check(schema->size() == rows.size(), "Schema gives another number of paths");
  for (const stat::Field& f : *schema) {
    const auto it = rows.find(f.path);
    fuzz::Check(it != rows.end(), "Schema gives a path the records lack", f.path);
    const SchemaRow& r = it->second;
    std::string types;
    for (const std::string& t : r.types) types += (types.empty() ? "" : "|") + t;
    fuzz::Check(f.types == types && f.present == r.present &&
                    f.distinct == std::min<uint64_t>(r.seen.size(), stat::kSchemaSeenCap),
                "Schema counts differ", f.path);
    fuzz::Check(dotted || f.example == r.example, "Schema gives another example", f.path, f.example);
  }
}

void checkOps(const stat::Stream& s, const std::vector<json::Value>& recs) {
  for (std::string_view path : kPaths) {
    // Distinct.
    std::set<std::string> values;
    uint64_t absent = 0;
    for (const json::Value& rec : recs) {
      const std::string key = keyAt(rec, path);
      if (key.empty()) ++absent; else values.insert(key);
    }
    auto d = stat::Distinct(s, path, stat::ListValues::Yes);
    fuzz::Check(d.ok(), "Distinct fails on a stream that reads");
    fuzz::Check(d->rows == recs.size() && d->absent == absent && d->distinct == values.size(),
                "Distinct counts differ", std::string(path));
    fuzz::Check(d->values == std::vector<std::string>(values.begin(), values.end()), "Distinct values differ",
                std::string(path));

    // Count by the path and "a", with the distinct texts of "b".
    std::vector<std::string> order;
    std::map<std::string, std::pair<uint64_t, std::set<std::string>>> groups;
    for (const json::Value& rec : recs) {
      const std::string key = keyAt(rec, path) + " / " + keyAt(rec, "a");
      if (!groups.count(key)) order.push_back(key);
      auto& g = groups[key];
      ++g.first;
      if (std::string b = keyAt(rec, "b"); !b.empty()) g.second.insert(b);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](const std::string& x, const std::string& y) { return groups[x].first > groups[y].first; });
    auto c = stat::Count(s, {std::string(path), "a"}, "b");
    fuzz::Check(c.ok(), "Count fails on a stream that reads");
    fuzz::Check(c->size() == order.size(), "Count gives another number of groups", std::string(path));
    for (size_t i = 0; i < order.size(); ++i) {
      const stat::Group& g = (*c)[i];
      fuzz::Check(g.key == order[i] && g.rows == groups[order[i]].first &&
                      g.distinct == groups[order[i]].second.size(),
                  "Count groups differ", g.key, order[i]);
    }

    checkFilter(s, recs, path, "exists", "");
    checkFilter(s, recs, path, "missing", "");
    if (!recs.empty()) checkFilter(s, recs, path, "eq", keyAt(recs.front(), path));
    if (!recs.empty()) checkFilter(s, recs, path, "ne", keyAt(recs.back(), path));
  }

  // Extract the first run of digits of "a" as "n".
  auto pattern = stat::Pattern::Compile("[0-9]+");
  fuzz::Check(pattern.ok(), "a fixed pattern does not compile");
  std::vector<std::string> want;
  for (const json::Value& rec : recs) {
    json::Object copy = rec.isObject() ? rec.asObject() : json::Object{};
    if (const json::Value* v = stat::Get(rec, "a")) {
      const std::string key = stat::Key(v);
      const size_t from = key.find_first_of("0123456789");
      if (from != std::string::npos) {
        const size_t to = key.find_first_not_of("0123456789", from);
        copy["n"] = key.substr(from, to == std::string::npos ? std::string::npos : to - from);
      }
    }
    want.push_back(json::Write(copy));
  }
  const std::vector<std::string> got =
      collect([&](const stat::Sink& out) { return stat::Extract(s, "a", *pattern, "n", out); });
  fuzz::Check(got == want, "Extract gives other records");

  checkSchema(s, recs);
}

// What the grouping operations and Filter give for a stream (or the fault
// they report), as one text.
std::string summary(const stat::Stream& s) {
  std::string out;
  auto add = [&](std::string_view part) {
    out.append(part);
    out.push_back('\x1f');
  };
  if (auto c = stat::Count(s, {"a", "b"}, "c"); c.ok()) {
    for (const stat::Group& g : *c) {
      add(g.key);
      add(std::to_string(g.rows));
      add(std::to_string(g.distinct));
    }
  } else {
    add("count: " + c.error().msg);
  }
  if (auto d = stat::Distinct(s, "a", stat::ListValues::Yes); d.ok()) {
    add(std::to_string(d->rows) + " " + std::to_string(d->distinct) + " " + std::to_string(d->absent));
    for (const std::string& v : d->values) add(v);
  } else {
    add("distinct: " + d.error().msg);
  }
  if (auto sc = stat::Schema(s, stat::kDefaultSchemaDepth); sc.ok()) {
    for (const stat::Field& f : *sc) {
      add(f.path);
      add(f.types);
      add(std::to_string(f.present) + " " + std::to_string(f.distinct));
      add(f.example);
    }
  } else {
    add("schema: " + sc.error().msg);
  }
  if (auto k = stat::keySet(s, "a", stat::Fold::Yes); k.ok()) {
    for (std::string_view m : k->members()) add(m);
  } else {
    add("key set: " + k.error().msg);
  }
  auto sink = [&](std::string_view block) -> Result<void> {
    out.append(block);
    return {};
  };
  if (auto r = stat::Filter(s, "a", "exists", "", sink); !r.ok()) add("filter: " + r.error().msg);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  stat::Stream s = stat::Stream::FromText(text);
  s.setThreads(1);
  // Answers, and the first fault, never depend on how the stream is split
  // between threads: the runs' tables are merged in input order. Checked on
  // one input in four (by size, so the same input always is or is not): each
  // operation on three threads costs as much as the rest of the target.
  if (size % 4 == 0) {
    const std::string one = summary(s);
    s.setThreads(3);
    const std::string three = summary(s);
    fuzz::Check(three == one, "answers depend on the number of threads", three, one);
    s.setThreads(1);
  }
  if (size % 4 == 1) {
    // A file is read through a buffer, not through its mapping as the text
    // is: the same answers and faults.
    const int fd = ::memfd_create("stat", MFD_CLOEXEC);
    if (fd >= 0) {
      size_t done = 0;
      while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      if (done == text.size() && ::lseek(fd, 0, SEEK_SET) == 0) {
        stat::Stream f = stat::readNDJSON(fd, "");
        f.setThreads(1);
        const std::string from_file = summary(f);
        const std::string from_text = summary(s);
        fuzz::Check(from_file == from_text, "a file and its text give different answers", from_file, from_text);
      }
      ::close(fd);
    }
  }
  Result<std::vector<stat::Record>> got = stat::ReadRecords(s);
  const Expected want = model(text);
  if (!got.ok()) {
    // Every operation reports the same first fault.
    auto d = stat::Distinct(s, "a", stat::ListValues::No);
    fuzz::Check(!d.ok() && d.error().msg == got.error().msg, "an operation reports another fault",
                d.ok() ? "" : d.error().msg, got.error().msg);
  }
  if (!want.known) return 0;
  if (!want.error.empty()) {
    fuzz::Check(!got.ok(), "the stream reads a text the model refuses", want.error);
    fuzz::Check(got.error().msg == want.error, "the stream and the model fault differently", got.error().msg,
                want.error);
    return 0;
  }
  fuzz::Check(got.ok(), "the stream refuses a text the model reads", got.ok() ? "" : got.error().msg);
  fuzz::Check(got->size() == want.records.size(), "the stream gives another number of records");
  for (size_t i = 0; i < got->size(); ++i) {
    const std::string a = json::Write((*got)[i]);
    const std::string b = json::Write(want.records[i]);
    fuzz::Check(a == b, "the stream and the model read a record differently", a, b);
  }
  checkOps(s, want.records);
  return 0;
}
