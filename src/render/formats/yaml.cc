#include "render/formats/formats.h"
#include "render/formats/yaml_emit.h"
#include "render/sink.h"

namespace drova::render {

namespace {

class YAML final : public Renderer {
 public:
  std::string_view Name() const override { return "yaml"; }
  bool Streams() const override { return false; }

  // A list document is one sequence whose items are the sorted (and, with
  // Fields, projected) rows; they are written item by item.
  Result<void> Render(std::ostream& w, Document& doc, const Options& opts) const override {
    Sink sink(w);
    YAMLWriter yaml;
    if (!doc.is_list) {
      if (!opts.fields.empty() && doc.object.isObject()) {
        yaml.Document(sink.buffer(), project(doc.object.asObject(), opts.fields));
      } else {
        yaml.Document(sink.buffer(), doc.object);
      }
      return sink.Flush();
    }
    if (doc.rows.empty()) {
      sink.Write("[]\n");
      return sink.Flush();
    }
    SortRows(doc.rows, opts.sort);
    for (size_t i = 0; i < doc.rows.size() && !sink.failed(); ++i) {
      if (opts.fields.empty()) {
        yaml.Item(sink.buffer(), doc.rows[i]);
      } else {
        yaml.Item(sink.buffer(), project(doc.rows[i], opts.fields));
      }
      sink.Commit();
    }
    return sink.Flush();
  }
};

}  // namespace

std::unique_ptr<Renderer> NewYAML() { return std::make_unique<YAML>(); }

}  // namespace drova::render
