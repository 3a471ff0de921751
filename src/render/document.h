#pragma once

// The one model every printed result goes through: a Document (rows or a
// single value, with preferred columns), the rendering Options taken from the
// global flags, and the renderer-independent rules all formats share: dotted
// paths, column discovery, row sorting and the text of a cell.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace drova::render {

// Document is what a renderer renders: a list of rows or a single value.
struct Document {
  std::vector<json::Object> rows;    // the rows, when is_list
  json::Value object;                // the single value, when !is_list
  bool is_list = false;
  std::vector<std::string> columns;  // preferred columns in display order; may be dotted paths
};

// Options are the rendering options of one invocation.
struct Options {
  std::vector<std::string> fields;  // --fields: columns, or members to keep
  bool no_headers = false;          // --no-headers
  bool wide = false;                // --wide: no truncation, no cap on discovered columns
  int64_t max_width = 0;            // --max-width: table cell width; <= 0 means the default
  std::string tmpl;                 // --template
  std::string sort;                 // --sort: a member name, "-" in front for descending
  bool colour = false;              // whether colour may be used; no format uses it
};

// Shape is the part of a capability's result shape that building a document
// reads. Whether the result is a list is decided by the data, not the shape.
struct Shape {
  std::string items_path;            // dotted path to the rows inside the answer
  std::vector<std::string> columns;  // preferred columns
};

// Build turns a decoded answer into a Document: the value at items_path when
// that path exists (else the whole answer); an object whose sole member is an
// array of objects becomes those rows; an array becomes one row per element
// (non-objects wrapped as {"value": element}); anything else is an object
// document. The data is moved into the document.
Document Build(json::Value data, const Shape& shape);

// descend follows a dotted path through nested objects (empty pieces are
// skipped; there is no array indexing). It gives the value found, or nullptr.
// The empty path gives `v` itself.
const json::Value* descend(const json::Value& v, std::string_view path);
const json::Value* descend(const json::Object& row, std::string_view path);

// Field gives the value of a column in a row: a member of exactly that name
// first (a null member included), else a dotted path; nullptr for nothing.
const json::Value* Field(const json::Object& row, std::string_view name);

// ResolveColumns gives the columns a tabular format shows: Fields when given;
// else the preferred columns present in any row; else every member name,
// sorted, with the first of "_id"/"id" moved to the front and, unless Wide,
// at most 8 of them.
std::vector<std::string> ResolveColumns(const Document& doc, const Options& opts);

// ColumnCells gives the Field of each of a fixed list of columns for one row
// after another, matching the row's members to the columns in one ordered pass
// instead of a lookup per cell. It refers to `columns`, which must outlive it.
class ColumnCells {
 public:
  explicit ColumnCells(const std::vector<std::string>& columns);
  // Fill sets cells[i] to Field(row, columns[i]).
  void Fill(const json::Object& row, std::vector<const json::Value*>& cells) const;

 private:
  const std::vector<std::string>& columns_;
  std::vector<size_t> order_;  // column indexes in byte order of their names
  bool dotted_ = false;
};

// SortRows sorts rows stably by the Cell text of the top-level member named by
// `spec` in byte order; a leading "-" sorts descending. Empty spec: no change.
void SortRows(std::vector<json::Object>& rows, std::string_view spec);

// Cell gives the text of a value in a cell: "" for nothing and null, true and
// false, integral numbers that fit an int64 in decimal, other numbers in the
// shortest %g form, objects and arrays as compact JSON, text unchanged.
std::string Cell(const json::Value* v);
inline std::string Cell(const json::Value& v) { return Cell(&v); }

// AppendCell appends Cell(v) to `out`.
void AppendCell(std::string& out, const json::Value* v);

}  // namespace drova::render
