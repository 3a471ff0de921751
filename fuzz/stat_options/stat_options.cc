// The option texts of the analysis verbs: --where, --pattern and dotted
// paths. The input is cut at NUL bytes into a --where text, a pattern, a path
// and a record line. A parsed --where must hold a known operation and run as
// a filter; a compiled pattern's match must lie inside the searched text; a
// path must find the same values in a record read in place (Filter, Extract)
// as the record rules find in the record read as a value (Get, Key).

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "json/value.h"
#include "stat/ops.h"
#include "stat/pattern.h"
#include "stat/record.h"
#include "stat/stream.h"
#include "stat/where.h"

using namespace drova;

namespace {

constexpr std::string_view kOps[] = {"eq", "ne", "gt", "lt", "contains", "exists", "missing"};

std::string run(const std::function<Result<void>(const stat::Sink&)>& op, bool* ok = nullptr) {
  std::string out;
  Result<void> r = op([&out](std::string_view block) -> Result<void> {
    out.append(block);
    return {};
  });
  if (ok != nullptr) *ok = r.ok();
  return r.ok() ? out : "error: " + r.error().msg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = fuzz::Split(fuzz::Text(data, size));
  parts.resize(4);
  const std::string& where_text = parts[0];
  const std::string& expr = parts[1];
  const std::string& path = parts[2];
  const std::string& line = parts[3];

  // The records: the fourth text when it is one object, and a few fixed ones.
  std::string input = R"({"a":{"b":[1,"x2",{"c":null}]},"0":[true,""],"":{"":5}})" "\n" R"({"a":"7 up","b":[]})" "\nnull\n";
  if (Result<json::Value> rec = json::Parse(line); rec.ok() && rec->isObject()) input += json::Write(*rec) + "\n";
  stat::Stream s = stat::Stream::FromText(input);
  s.setThreads(1);
  Result<std::vector<stat::Record>> recs = stat::ReadRecords(s);
  fuzz::Check(recs.ok(), "records written as JSON do not read", input, recs.ok() ? "" : recs.error().msg);

  Result<stat::Where> w = stat::parseWhere(where_text);
  if (w.ok()) {
    bool known = false;
    for (std::string_view op : kOps) known = known || op == w->op;
    fuzz::Check(known, "parseWhere gives an unknown operation", w->op);
    fuzz::Check(!w->field.empty(), "parseWhere gives an empty field");
    fuzz::Check(w->field.find_first_of(" \t\n\r\v\f") == std::string::npos, "a --where field holds a blank",
                w->field);
    if (w->op == "exists" || w->op == "missing") fuzz::Check(w->value.empty(), "exists or missing with a value");
    bool ok = false;
    const std::string out = run([&](const stat::Sink& o) { return stat::Filter(s, w->field, w->op, w->value, o); }, &ok);
    fuzz::Check(ok, "a parsed --where does not run", out);
  } else {
    fuzz::Check(w.error().kind == Kind::Usage, "a --where fault that is no usage error", w.error().msg);
  }

  // The path: what Filter keeps with exists and eq must be what Get and Key
  // say of each record.
  std::string kept_exists, kept_eq;
  const std::string want_key = stat::Key(stat::Get(recs->front(), path));
  for (const stat::Record& rec : *recs) {
    const json::Value* v = stat::Get(rec, path);
    const std::string key = stat::Key(v);
    if (v != nullptr && !key.empty() && key != "[]" && key != "{}") kept_exists += json::Write(rec) + "\n";
    if (v != nullptr && key == want_key) kept_eq += json::Write(rec) + "\n";
  }
  const std::string got_exists = run([&](const stat::Sink& o) { return stat::Filter(s, path, "exists", "", o); });
  fuzz::Check(got_exists == kept_exists, "Filter exists and Get differ on a path", path, got_exists);
  const std::string got_eq = run([&](const stat::Sink& o) { return stat::Filter(s, path, "eq", want_key, o); });
  fuzz::Check(got_eq == kept_eq, "Filter eq and Key differ on a path", path, got_eq);

  Result<stat::Pattern> p = stat::Pattern::Compile(expr);
  if (!p.ok()) return 0;
  std::string_view found;
  if (p->Find(line, found) && found.data() != nullptr && !found.empty()) {
    fuzz::Check(found.data() >= line.data() && found.data() + found.size() <= line.data() + line.size(),
                "a match lies outside the searched text");
  }
  // Extract sets the match of the key text at the path, as Find gives it.
  std::string want;
  for (const stat::Record& rec : *recs) {
    json::Object copy = rec.isObject() ? rec.asObject() : json::Object{};
    if (const json::Value* v = stat::Get(rec, path)) {
      const std::string key = stat::Key(v);
      std::string_view m;
      if (p->Find(key, m)) copy["new"] = std::string(m);
    }
    want += json::Write(copy) + "\n";
  }
  const std::string got = run([&](const stat::Sink& o) { return stat::Extract(s, path, *p, "new", o); });
  fuzz::Check(got == want, "Extract and Find differ", got, want);
  return 0;
}
