/*
 * Turns a JSON answer into a document of rows or one single value, and gives renderers what they
 * need to print it: columns, cells, row order and cell text. Build comes first and takes the data
 * apart by moving; ResolveColumns then picks the column names, ColumnCells finds each row's values
 * for them, and AppendCell turns a value into text. A missing value is a null pointer throughout
 * and prints as nothing. The pointers handed out lead into the caller's data, so they last only
 * while that data is unchanged.
 */
#include "render/document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <set>
#include <utility>

#include "util/format.h"

namespace drova::render {

namespace {

// nextPiece gives the next non-empty piece of a dotted path, advancing `pos`;
// an empty view at the end.
std::string_view nextPiece(std::string_view path, size_t& pos) {
  // Empty pieces are skipped, so "a..b." yields "a", then "b", then the end. After a last piece
  // without a dot `pos` is size() + 1, which this test also takes as the end.
  while (pos < path.size()) {
    size_t dot = path.find('.', pos);
    if (dot == std::string_view::npos) dot = path.size();
    std::string_view piece = path.substr(pos, dot - pos);
    pos = dot + 1;
    if (!piece.empty()) return piece;
  }
  return {};
}

// `self` is the answer for a path without pieces; it is separate from `obj` because a row is a
// bare Object with no Value around it. A member holding JSON null is found, unlike an absent one.
const json::Value* descendFrom(const json::Object* obj, const json::Value* self, std::string_view path) {
  size_t pos = 0;
  const json::Value* cur = self;
  for (std::string_view piece = nextPiece(path, pos); !piece.empty(); piece = nextPiece(path, pos)) {
    if (obj == nullptr) return nullptr;
    auto it = obj->find(piece);
    if (it == obj->end()) return nullptr;
    cur = &it->second;
    // Ending on a scalar or array is fine; only a further piece fails, since array elements cannot
    // be addressed.
    obj = cur->isObject() ? &cur->asObject() : nullptr;
  }
  return cur;
}

// soleList: an object whose only member is an array of objects.
const json::Array* soleList(const json::Value& v) {
  if (!v.isObject() || v.asObject().size() != 1) return nullptr;
  const json::Value& member = v.asObject().begin()->second;
  if (!member.isArray()) return nullptr;
  // An empty array passes, so {"items":[]} becomes a list without rows, while {"tags":["a"]} stays
  // a single object.
  for (const json::Value& e : member.asArray()) {
    if (!e.isObject()) return nullptr;
  }
  return &member.asArray();
}

// Limits only columns discovered from the rows, and not in wide mode.
constexpr size_t kMaxDiscoveredColumns = 8;

}  // namespace

const json::Value* descend(const json::Value& v, std::string_view path) {
  return descendFrom(v.isObject() ? &v.asObject() : nullptr, &v, path);
}

const json::Value* descend(const json::Object& row, std::string_view path) {
  // The empty path names the row itself, which is no json::Value here.
  size_t pos = 0;
  if (nextPiece(path, pos).empty()) return nullptr;
  return descendFrom(&row, nullptr, path);
}

// The whole name goes first, so a member literally called "a.b" wins over member "b" inside "a".
const json::Value* Field(const json::Object& row, std::string_view name) {
  auto it = row.find(name);
  if (it != row.end()) return &it->second;
  if (name.find('.') == std::string_view::npos) return nullptr;
  return descend(row, name);
}

// A path that leads nowhere falls back to the whole of `data`. [1,{"a":2}] gives the rows
// {"value":1} and {"a":2}; anything that is not a list, scalars included, ends up in `object`.
Document Build(json::Value data, const Shape& shape) {
  Document doc;
  doc.columns = shape.columns;
  // Held apart from `data`, since moving a nested part straight onto its own parent would destroy
  // the part's container during the assignment.
  json::Value value;
  const json::Value* at = shape.items_path.empty() ? nullptr : descend(data, shape.items_path);
  if (at != nullptr && at != &data) {
    value = std::move(*const_cast<json::Value*>(at));  // data is ours; only the selected part is kept
  } else {
    value = std::move(data);
  }

  if (soleList(value) != nullptr) {
    json::Array& items = value.asObject().begin()->second.asArray();
    doc.is_list = true;
    doc.rows.reserve(items.size());
    // soleList has checked that each item is an object, so asObject() needs no test here.
    for (json::Value& item : items) doc.rows.push_back(std::move(item.asObject()));
    return doc;
  }
  if (value.isArray()) {
    doc.is_list = true;
    json::Array& items = value.asArray();
    doc.rows.reserve(items.size());
    for (json::Value& item : items) {
      if (item.isObject()) {
        doc.rows.push_back(std::move(item.asObject()));
      } else {
        json::Object row;
        row.emplace("value", std::move(item));
        doc.rows.push_back(std::move(row));
      }
    }
    return doc;
  }
  doc.object = std::move(value);
  return doc;
}

// Explicit fields win and are returned unchecked, even if no row has them. Next come the shape's
// columns that occur in some row, and last the names found in the rows.
std::vector<std::string> ResolveColumns(const Document& doc, const Options& opts) {
  if (!opts.fields.empty()) return opts.fields;

  // A preferred column is present when any row has it; most are found in the
  // first row, so this rarely walks the whole list.
  std::vector<std::string> preferred;
  for (const std::string& col : doc.columns) {
    const bool dotted = col.find('.') != std::string::npos;
    const bool found = std::any_of(doc.rows.begin(), doc.rows.end(), [&](const json::Object& row) {
      return row.find(col) != row.end() || (dotted && descend(row, col) != nullptr);
    });
    if (found) preferred.push_back(col);
  }
  if (!preferred.empty()) return preferred;

  // Views into the rows' own member names: each distinct name is held once.
  std::set<std::string_view, std::less<>> present;
  for (const json::Object& row : doc.rows) {
    for (const auto& member : row) {
      const std::string_view name = member.first;
      if (present.find(name) == present.end()) present.insert(name);
    }
  }

  std::vector<std::string> names(present.begin(), present.end());
  // The names come sorted from the set, and "_id" sorts before "id", so with both present "_id" is
  // the one moved.
  auto id = std::find_if(names.begin(), names.end(),
                         [](const std::string& n) { return n == "_id" || n == "id"; });
  // Brings the id to the front and keeps the others in order: a, b, id, z becomes id, a, b, z.
  // Doing this before the cut keeps the id among the eight.
  if (id != names.end()) std::rotate(names.begin(), id, id + 1);
  if (!opts.wide && names.size() > kMaxDiscoveredColumns) names.resize(kMaxDiscoveredColumns);
  return names;
}

// `order_` lists column positions by name, so {"name","_id"} gives 1, 0. Fill can then walk sorted
// names yet store cells in display order.
ColumnCells::ColumnCells(const std::vector<std::string>& columns) : columns_(columns), order_(columns.size()) {
  std::iota(order_.begin(), order_.end(), size_t{0});
  std::sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return columns_[a] < columns_[b]; });
  for (const std::string& c : columns_) dotted_ = dotted_ || c.find('.') != std::string::npos;
}

void ColumnCells::Fill(const json::Object& row, std::vector<const json::Value*>& cells) const {
  // Resets every slot, so a vector reused from the previous row keeps no stale pointers.
  cells.assign(columns_.size(), nullptr);
  // With 3 columns the limit is 20 members; from 21 on, single lookups replace the walk over the
  // row.
  if (row.size() > 4 * columns_.size() + 8) {
    // A row much wider than the columns: look each column up.
    for (size_t k = 0; k < columns_.size(); ++k) cells[k] = Field(row, columns_[k]);
    return;
  }
  // Both sides in byte order: one pass matches members to columns.
  auto it = row.begin();
  for (size_t k : order_) {
    const std::string& name = columns_[k];
    while (it != row.end() && it->first < name) ++it;
    if (it == row.end()) break;
    // `it` stays on the matched member, so a column listed twice gets its cell both times.
    if (it->first == name) cells[k] = &it->second;
  }
  if (!dotted_) return;
  for (size_t k = 0; k < columns_.size(); ++k) {
    // Only cells still empty are tried as paths, which keeps the precedence of Field.
    if (cells[k] == nullptr && columns_[k].find('.') != std::string::npos) cells[k] = descend(row, columns_[k]);
  }
}

// Sorts by cell text, not by number, so "10" comes before "9"; a leading "-" reverses the order.
// Rows without the member have an empty key and come first, or last when descending.
void SortRows(std::vector<json::Object>& rows, std::string_view spec) {
  if (spec.empty() || rows.size() < 2) return;
  const bool descending = spec.front() == '-';
  const std::string_view name = descending ? spec.substr(1) : spec;

  std::vector<std::string> keys(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    auto it = rows[i].find(name);
    if (it != rows[i].end()) AppendCell(keys[i], &it->second);
  }
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // Swapping the operands, rather than negating the result, keeps the comparison strict and
    // leaves equal rows in their input order.
    return descending ? keys[b] < keys[a] : keys[a] < keys[b];
  });

  std::vector<json::Object> sorted;
  sorted.reserve(rows.size());
  for (size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

void AppendCell(std::string& out, const json::Value* v) {
  if (v == nullptr) return;
  switch (v->type()) {
    case json::Type::Null: return;
    case json::Type::Bool: out.append(v->asBool() ? "true" : "false"); return;
    case json::Type::Number: {
      // Whole numbers print as integers, 3.0 as "3". Infinity fails the range test and NaN the
      // equality, so both go to FormatG and skip the cast, which would be undefined for them.
      const double d = v->asNumber();
      // 2^63 is the first double beyond int64; -2^63 itself fits.
      if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        // The longest int64 text has 20 characters, so to_chars cannot run out of room; it writes
        // no terminator, hence the end pointer.
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(d));
        out.append(buf, res.ptr);
      } else {
        out.append(util::FormatG(d));
      }
      return;
    }
    // A string is written bare at the top level, but quoted and escaped as JSON inside an array or
    // object.
    case json::Type::String: out.append(v->asString()); return;
    case json::Type::Array:
    case json::Type::Object: json::WriteTo(out, *v, json::Indent::None); return;
  }
}

std::string Cell(const json::Value* v) {
  std::string out;
  AppendCell(out, v);
  return out;
}

}  // namespace drova::render
