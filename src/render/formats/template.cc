/*
 * Renders a document through the template text in the options. The template is parsed once, then
 * executed on a single document, or on each sorted row with a line feed after it. Output collects
 * in a Sink, which is flushed on success and after an execution error alike.
 */
#include "render/formats/formats.h"
#include "render/sink.h"
#include "render/template/template.h"

namespace drova::render {

// The two functions the template format adds to the language.
tmpl::FuncMap TemplateFunctions() {
  tmpl::FuncMap funcs;
  funcs["json"] = [](const tmpl::Val& v) {
    std::string out;
    v.AppendJSON(out);
    return out;
  };
  funcs["cell"] = [](const tmpl::Val& v) {
    std::string out;
    v.AppendCell(out);
    return out;
  };
  return funcs;
}

namespace {

class TemplateFormat final : public Renderer {
 public:
  std::string_view Name() const override { return "template"; }
  bool Streams() const override { return true; }

  Result<void> Render(std::ostream& w, Document& doc, const Options& opts) const override {
    if (opts.tmpl.empty()) return errs::Plain("--output template requires --template");
    // Parsing comes before the Sink exists, so a syntax error leaves no output.
    Result<tmpl::Template> t = tmpl::Template::Parse("out", opts.tmpl, TemplateFunctions());
    if (!t) return errs::Wrapf("parse --template", std::move(t).error());
    Sink sink(w);
    if (!doc.is_list) {
      Result<void> r = t->Execute(sink, tmpl::Val::FromJSON(doc.object, false));
      if (!r) return flushAfter(sink, std::move(r).error());
      return sink.Flush();
    }
    // Reorders the caller's rows in place.
    SortRows(doc.rows, opts.sort);
    for (const json::Object& row : doc.rows) {
      Result<void> r = t->Execute(sink, tmpl::Val::FromObject(row));
      // If row 2 of 3 fails, row 1 is still flushed and row 3 never runs.
      if (!r) return flushAfter(sink, std::move(r).error());
      sink.Put('\n');
    }
    return sink.Flush();
  }

 private:
  // flushAfter keeps what was written before an execution error.
  static Result<void> flushAfter(Sink& sink, Error err) {
    // A failed flush hides the template's error.
    Result<void> flushed = sink.Flush();
    if (!flushed) return flushed;
    return err;
  }
};

}  // namespace

std::unique_ptr<Renderer> NewTemplate() { return std::make_unique<TemplateFormat>(); }

}  // namespace drova::render
