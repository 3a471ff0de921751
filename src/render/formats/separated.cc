// The separated-values format: one type, registered twice ("csv" with a
// comma, "tsv" with a tab). Fields are quoted the way a standard CSV writer
// quotes them for its separator.

#include "render/formats/formats.h"
#include "render/sink.h"
#include "util/text.h"
#include "util/unicode.h"

namespace drova::render {

namespace {

bool needsQuotes(std::string_view field, char comma) {
  if (field.empty()) return false;
  // Just this exact two-character text counts; "\.x" stays bare.
  if (field == "\\.") return true;
  for (char c : field) {
    if (c == '\n' || c == '\r' || c == '"' || c == comma) return true;
  }
  const auto first = static_cast<unsigned char>(field[0]);
  // A visible ASCII first byte cannot start a space, so decoding is left to control characters,
  // the blank and multi-byte runes such as U+00A0. A leading tab is therefore quoted in csv too.
  if (first > ' ' && first < 0x80) return false;
  return util::IsSpace(util::DecodeRune(field, 0).rune);
}

// `field` must not point into `out`, whose storage may move as it grows.
void appendQuoted(std::string& out, std::string_view field) {
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void appendField(std::string& out, std::string_view field, char comma) {
  if (needsQuotes(field, comma)) {
    appendQuoted(out, field);
  } else {
    out.append(field);
  }
}

// quoteInPlace quotes the field written at out[start:] when it needs it.
void quoteInPlace(std::string& out, size_t start, char comma, std::string& scratch) {
  if (!needsQuotes(std::string_view(out).substr(start), comma)) return;
  // Copied out first because appendQuoted writes over the same bytes. The field must be the last
  // thing in `out`, since everything from `start` on is cut off. The caller's scratch string is
  // reused from cell to cell.
  scratch.assign(out, start);
  out.resize(start);
  appendQuoted(out, scratch);
}

class Separated final : public Renderer {
 public:
  Separated(std::string name, char comma) : name_(std::move(name)), comma_(comma) {}
  std::string_view Name() const override { return name_; }
  bool Streams() const override { return true; }

  Result<void> Render(std::ostream& w, Document& doc, const Options& opts) const override {
    Sink sink(w);
    // A scalar or null has no columns, so it is written as one field without a header, whatever
    // no_headers says.
    if (!doc.is_list && !doc.object.isObject()) {
      std::string cell;
      AppendCell(cell, &doc.object);
      appendField(sink.buffer(), cell, comma_);
      sink.Put('\n');
      return sink.Flush();
    }
    if (!doc.is_list) {
      // An object is a table of one row.
      Document one;
      one.rows.push_back(doc.object.asObject());
      one.is_list = true;
      // Without the preferred columns, ResolveColumns would fall back to discovered member names.
      one.columns = doc.columns;
      return table(sink, one, opts);
    }
    return table(sink, doc, opts);
  }

 private:
  Result<void> table(Sink& sink, Document& doc, const Options& opts) const {
    SortRows(doc.rows, opts.sort);
    const std::vector<std::string> columns = ResolveColumns(doc, opts);
    // With no columns, as for an empty list without fields, the header is still written as a bare
    // line break.
    if (!opts.no_headers) {
      std::string& out = sink.buffer();
      for (size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) out.push_back(comma_);
        appendField(out, columns[c], comma_);
      }
      out.push_back('\n');
      sink.Commit();
    }
    std::string cell;
    const ColumnCells lookup(columns);
    std::vector<const json::Value*> cells;
    // A failed sink ends the loop early, and the Flush below gives the error as the result.
    for (size_t r = 0; r < doc.rows.size() && !sink.failed(); ++r) {
      std::string& out = sink.buffer();
      lookup.Fill(doc.rows[r], cells);
      for (size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) out.push_back(comma_);
        // An offset rather than a pointer, because AppendCell may move the buffer.
        const size_t start = out.size();
        AppendCell(out, cells[c]);
        quoteInPlace(out, start, comma_, cell);
      }
      out.push_back('\n');
      sink.Commit();
    }
    return sink.Flush();
  }

  std::string name_;
  char comma_;
};

}  // namespace

std::unique_ptr<Renderer> NewSeparated(std::string name, char comma) {
  return std::make_unique<Separated>(std::move(name), comma);
}

}  // namespace drova::render
