// The json and ndjson formats. Both write the rows one by one in the form a
// list of the (sorted, projected) rows would take, so the document is never
// copied into one big value first.

#include "render/formats/formats.h"
#include "render/sink.h"

namespace drova::render {

json::Object project(const json::Object& row, const std::vector<std::string>& names) {
  json::Object out;
  for (const std::string& name : names) {
    auto it = row.find(name);
    if (it != row.end()) out.insert_or_assign(it->first, it->second);
  }
  return out;
}

namespace {

// writeRow appends one row, or its projection on `fields`, as JSON.
void writeRow(std::string& out, const json::Object& row, const Options& opts, json::Indent style, size_t depth) {
  if (opts.fields.empty()) {
    json::WriteTo(out, row, style, depth);
  } else {
    json::WriteTo(out, project(row, opts.fields), style, depth);
  }
}

// writeObject appends the object document's value, projected when asked.
void writeObject(std::string& out, const Document& doc, const Options& opts, json::Indent style) {
  if (!opts.fields.empty() && doc.object.isObject()) {
    json::WriteTo(out, project(doc.object.asObject(), opts.fields), style);
  } else {
    json::WriteTo(out, doc.object, style);
  }
}

class JSON final : public Renderer {
 public:
  std::string_view Name() const override { return "json"; }
  bool Streams() const override { return false; }

  Result<void> Render(std::ostream& w, Document& doc, const Options& opts) const override {
    Sink sink(w);
    if (!doc.is_list) {
      writeObject(sink.buffer(), doc, opts, json::Indent::TwoBlanks);
      sink.Put('\n');
      return sink.Flush();
    }
    if (doc.rows.empty()) {
      sink.Write("[]\n");
      return sink.Flush();
    }
    SortRows(doc.rows, opts.sort);
    sink.Put('[');
    for (size_t i = 0; i < doc.rows.size() && !sink.failed(); ++i) {
      std::string& out = sink.buffer();
      if (i > 0) out.push_back(',');
      out.append("\n  ");
      writeRow(out, doc.rows[i], opts, json::Indent::TwoBlanks, 1);
      sink.Commit();
    }
    sink.Write("\n]\n");
    return sink.Flush();
  }
};

class NDJSON final : public Renderer {
 public:
  std::string_view Name() const override { return "ndjson"; }
  bool Streams() const override { return true; }
  Result<void> Render(std::ostream& w, Document& doc, const Options& opts) const override {
    Sink sink(w);
    if (!doc.is_list) {
      writeObject(sink.buffer(), doc, opts, json::Indent::None);
      sink.Put('\n');
      return sink.Flush();
    }
    SortRows(doc.rows, opts.sort);
    for (size_t i = 0; i < doc.rows.size() && !sink.failed(); ++i) {
      std::string& out = sink.buffer();
      writeRow(out, doc.rows[i], opts, json::Indent::None, 0);
      out.push_back('\n');
      sink.Commit();
    }
    return sink.Flush();
  }
};

}  // namespace

std::unique_ptr<Renderer> NewJSON() { return std::make_unique<JSON>(); }
std::unique_ptr<Renderer> NewNDJSON() { return std::make_unique<NDJSON>(); }

}  // namespace drova::render
