/*
 * Turns a call's parameters into rows and replies for the action handlers. A handler usually
 * starts from a set of rows, narrows it with eq and hands it to list, which applies the query,
 * cuts the page and builds the nested reply. The parameter readers give a null pointer, an empty
 * text or false for a value that is absent or of the wrong type, so a wrong type counts as not
 * given. Ctx holds references, and created advances a counter that outlives the single Ctx. Times
 * are reckoned from the fixed kEpoch and not from the clock, which keeps answers repeatable.
 */
#include "handler.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "rng.h"

namespace drova::sandbox {

namespace {

// matchesQuery is the small query language of the getMany actions: each member
// names a (dotted) field; a plain value must equal it, a list must contain it,
// {"$in": [...]} and {"$ne": v} do what they say.
bool matchesQuery(const Row& row, const Row& query) {
  // The members are joined by "and", so the first one that fails rejects the row, and an empty
  // query keeps it.
  for (const auto& [path, want] : query) {
    const json::Value* have = At(row, path);
    // A row without the field is compared as a default value instead of being rejected at once, so
    // {"$ne": "x"} keeps rows that lack the field.
    json::Value value = have ? *have : json::Value();
    if (want.isArray()) {
      if (!contains(want.asArray(), value)) return false;
    } else if (want.isObject()) {
      // Both operators may stand in one object, and then both must hold. An object with neither of
      // them, or with an "$in" that is not a list, puts no condition on the row.
      const json::Value* in = want.find("$in");
      const json::Value* ne = want.find("$ne");
      if (in && in->isArray() && !contains(in->asArray(), value)) return false;
      if (ne && *ne == value) return false;
    } else if (!(want == value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

const json::Value* Ctx::param(std::string_view name) const {
  auto it = call.params.find(name);
  return it == call.params.end() || it->second.isNull() ? nullptr : &it->second;
}

std::string Ctx::text(std::string_view name) const {
  const json::Value* v = param(name);
  return v && v->isString() ? v->asString() : std::string();
}

bool Ctx::flag(std::string_view name) const {
  const json::Value* v = param(name);
  return v && v->isBool() && v->asBool();
}

std::pair<std::string, std::string> Ctx::created() {
  // The counter moves first, so the first creation has number 1 and is stamped 60 seconds after
  // kEpoch.
  ++creations;
  return {data.NewId(creations), IsoTime(kEpoch + static_cast<int64_t>(creations) * 60)};
}

const Row* Ctx::lookup(std::string_view table, std::string_view name, std::string_view what,
                       Reply& fail) const {
  // The reply in fail is written only when the result is nullptr, so callers must test the pointer
  // before they use either. A missing parameter reads as "" and goes through the same id check.
  std::string id = text(name);
  if (!IsId(id)) {
    fail = ValidationPage("The " + quoted(name) + " field must be a 24-character hex id.");
    return nullptr;
  }
  const Row* row = data.Find(table, id);
  if (!row) fail = EnvelopeReply(404, "NOT_FOUND", std::string(what) + " " + id + " not found");
  return row;
}

Rows Ctx::eq(Rows rows, std::string_view name, std::string_view field) const {
  std::string want = text(name);
  if (want.empty()) return rows;
  // textAt gives "" for a field that is missing or not text, and want is not empty here, so such
  // rows are dropped.
  std::erase_if(rows, [&](const Row& r) { return textAt(r, field) != want; });
  return rows;
}

Reply Ctx::list(Rows rows, Row extra) const {
  if (const json::Value* q = param("query"); q && q->isObject()) {
    std::erase_if(rows, [&](const Row& r) { return !matchesQuery(r, q->asObject()); });
  }
  // Taken after the query but before paging, so the reply tells how many rows matched and not how
  // many are on the page.
  size_t total = rows.size();
  const json::Value* skip = param("skip");
  const json::Value* limit = param("limit");
  // With 10 rows, a skip of 8 and a limit of 5 give from 8 and to 10. A skip beyond the end is
  // held to total and yields an empty page, and a negative or non-number value counts as not
  // given.
  size_t from = skip && skip->isNumber() && skip->asNumber() > 0
                    ? std::min(total, static_cast<size_t>(skip->asNumber()))
                    : 0;
  size_t to = total;
  if (limit && limit->isNumber() && limit->asNumber() >= 0) {
    to = std::min(total, from + static_cast<size_t>(limit->asNumber()));
  }
  json::Array items(rows.begin() + static_cast<std::ptrdiff_t>(from),
                    rows.begin() + static_cast<std::ptrdiff_t>(to));
  std::string path = cap ? cap->Shape.ItemsPath : std::string();
  // A bare array has no room for the total or for extra, so both are left out.
  if (path.empty()) return JsonReply(std::move(items));
  // The innermost object holds the rows and the total; the outer ones nest.
  size_t dot = path.rfind('.');
  Row inner{{path.substr(dot == std::string::npos ? 0 : dot + 1), std::move(items)},
            {"total", count(total)}};
  json::Value doc = std::move(inner);
  // Each round wraps doc in the next name to the left. For "data.page.items" the inner object
  // holds items and total, the first round puts it under page, the second under data, and then no
  // dot is left.
  while (dot != std::string::npos) {
    path.resize(dot);
    dot = path.rfind('.');
    doc = Row{{path.substr(dot == std::string::npos ? 0 : dot + 1), std::move(doc)}};
  }
  // emplace does not overwrite, so a member of extra whose name is already at the top is ignored.
  for (auto& [k, v] : extra) doc.asObject().emplace(k, std::move(v));
  return JsonReply(doc);
}

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, which a plain char above 127 could
  // be, hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string textAt(const Row& row, std::string_view path) {
  const json::Value* v = At(row, path);
  return v && v->isString() ? v->asString() : std::string();
}

json::Value count(size_t n) { return json::Value(static_cast<double>(n)); }

void tally(Row& into, const std::string& key) {
  json::Value& v = into[key];
  // A new key, or one that holds no number, counts from 0, so its first tally gives 1.
  v = json::Value((v.isNumber() ? v.asNumber() : 0) + 1);
}

bool contains(const json::Array& list, const json::Value& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::optional<std::string> sinceParam(const std::string& since) {
  if (since.empty()) return IsoTime(0);
  char unit = since.back();
  std::string digits = since.substr(0, since.size() - 1);
  // Six digits at most keep stoll from throwing and the product small: 999999 days are about 86
  // billion seconds. A text that fails this test is still tried as a date below.
  if ((unit == 'd' || unit == 'h' || unit == 'm') && !digits.empty() && digits.size() < 7 &&
      std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    int64_t n = std::stoll(digits);
    int64_t per = unit == 'd' ? 86400 : unit == 'h' ? 3600 : 60;
    // "7d" gives kEpoch less 604800 seconds.
    return IsoTime(kEpoch - n * per);
  }
  std::tm tm{};
  const char* end = strptime(since.c_str(), "%Y-%m-%d", &tm);
  // strptime stops where the format ends, so the check for the terminator refuses trailing text.
  // The date is widened to midnight to have the same form as a full time stamp.
  if (end && *end == '\0') return since + "T00:00:00Z";
  end = strptime(since.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (end && *end == '\0') return since;
  return std::nullopt;
}

int64_t parseIso(const std::string& text) {
  std::tm tm{};
  if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) return 0;
  // timegm reads the fields as UTC, where mktime would apply the machine's local zone.
  return static_cast<int64_t>(timegm(&tm));
}

}  // namespace drova::sandbox
