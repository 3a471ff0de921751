#include "render/formats/formats.h"
#include "render/sink.h"

namespace drova::render {

namespace {

// The plain format: cell texts joined by a tab, no header, nothing escaped,
// so a value with a line break spans several lines.
class Plain final : public Renderer {
 public:
  std::string_view Name() const override { return "plain"; }
  bool Streams() const override { return true; }

  Result<void> Render(std::ostream& w, Document& doc, const Options& opts) const override {
    Sink sink(w);
    if (!doc.is_list) {
      AppendCell(sink.buffer(), &doc.object);
      sink.Put('\n');
      return sink.Flush();
    }
    SortRows(doc.rows, opts.sort);
    const std::vector<std::string> columns = ResolveColumns(doc, opts);
    const ColumnCells lookup(columns);
    std::vector<const json::Value*> cells;
    for (size_t r = 0; r < doc.rows.size() && !sink.failed(); ++r) {
      std::string& out = sink.buffer();
      lookup.Fill(doc.rows[r], cells);
      for (size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) out.push_back('\t');
        AppendCell(out, cells[c]);
      }
      out.push_back('\n');
      sink.Commit();
    }
    return sink.Flush();
  }
};

}  // namespace

std::unique_ptr<Renderer> NewPlain() { return std::make_unique<Plain>(); }

}  // namespace drova::render
