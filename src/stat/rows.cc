/*
 * Lays out results that were worked out elsewhere as Tables, copying the figures across and
 * computing none. The table functions name the columns first and then fill rows under the same
 * names, so a name changed in one place has to change in the other. Rows come out in the order of
 * the input, and no state is kept between calls.
 */
#include "stat/rows.h"

#include <utility>

namespace drova::stat {

namespace {

// The cast keeps counts exact up to 2^53; 9007199254740993 would become 9007199254740992.
json::Value count(uint64_t n) { return json::Value(static_cast<double>(n)); }

// Row builds one row member by member (brace lists of json values trip a
// false uninitialized-use warning in g++ 12).
class Row {
 public:
  Row& set(const char* column, json::Value v) {
    obj_.insert_or_assign(column, std::move(v));
    return *this;
  }
  // Moves the object out, so it has to be the last call on a Row.
  json::Value done() { return json::Value(std::move(obj_)); }

 private:
  json::Object obj_;
};

Table valueList(const std::vector<std::string>& values) {
  Table t{{"value"}, {}};
  t.rows.reserve(values.size());
  for (const std::string& v : values) t.rows.push_back(Row().set("value", v).done());
  return t;
}

}  // namespace

// No fields give a table with its columns and no rows.
Table SchemaTable(const std::vector<Field>& fields) {
  Table t{{"path", "types", "present", "fill%", "distinct", "example"}, {}};
  for (const Field& f : fields) {
    t.rows.push_back(Row()
                         .set("path", f.path)
                         .set("types", f.types)
                         .set("present", count(f.present))
                         .set("fill%", f.fill)
                         .set("distinct", count(f.distinct))
                         .set("example", f.example)
                         .done());
  }
  return t;
}

Table CountTable(const std::vector<Group>& groups, WithDistinct with) {
  Table t{{"key", "rows"}, {}};
  // Tests the same flag as the loop below, so the column list and the row members agree.
  if (with == WithDistinct::Yes) t.columns.push_back("distinct");
  for (const Group& g : groups) {
    Row row;
    row.set("key", g.key).set("rows", count(g.rows));
    if (with == WithDistinct::Yes) row.set("distinct", count(g.distinct));
    t.rows.push_back(row.done());
  }
  return t;
}

Table DistinctTable(const DistinctSummary& d, ListValues list) {
  // Listing leaves the counts in d unused.
  if (list == ListValues::Yes) return valueList(d.values);
  Table t{{"rows", "distinct", "factor", "absent"}, {}};
  t.rows.push_back(Row()
                       .set("rows", count(d.rows))
                       .set("distinct", count(d.distinct))
                       .set("factor", d.factor)
                       .set("absent", count(d.absent))
                       .done());
  return t;
}

Table DistributeTable(const std::vector<Group>& groups) {
  Table t{{"value", "rows", "percent"}, {}};
  for (const Group& g : groups) {
    t.rows.push_back(Row().set("value", g.key).set("rows", count(g.rows)).set("percent", g.percent).done());
  }
  return t;
}

Table JoinTable(const JoinResult& r, JoinList list) {
  // The two sides are not told apart here: r.values must already hold the list that was chosen.
  if (list != JoinList::None) return valueList(r.values);
  Table t{{"onlyLeft", "both", "onlyRight"}, {}};
  t.rows.push_back(Row()
                       .set("onlyLeft", count(r.only_left))
                       .set("both", count(r.both))
                       .set("onlyRight", count(r.only_right))
                       .done());
  return t;
}

}  // namespace drova::stat
