// Decoding a manifest document into its records. Member names match without
// regard to letter case, unknown members are ignored, null leaves a field
// empty, and a value of the wrong JSON type fails the whole document.
#include <fmt/format.h>

#include "manifest/manifest.h"

namespace drova::manifest {
namespace {

using json::Type;
using json::Value;

std::string_view typeWord(const Value& v) {
  switch (v.type()) {
    case Type::Null: return "null";
    case Type::Bool: return "bool";
    case Type::Number: return "number";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Object: return "object";
  }
  // Reached only by a value outside the enumerators; with no default case, the compiler can warn
  // when a new Type is not handled above.
  return "value";
}

// Decoder walks one document and remembers the first type mismatch.
class Decoder {
 public:
  // A non-empty message is the only sign of failure, which works because mismatch always builds
  // some text.
  bool failed() const { return !err_.empty(); }
  const std::string& err() const { return err_; }

  // Leaves out untouched when the member is absent or null, so the record keeps its initial value.
  // A wrong type is only recorded, and decoding goes on; the other readers below follow the same
  // rule.
  void text(const json::Object& o, std::string_view key, std::string_view where,
            std::string& out) {
    const Value* v = json::FindFold(o, key);
    if (!v || v->isNull()) return;
    if (!v->isString()) return mismatch(*v, where, key, "string");
    out = v->asString();
  }

  void flag(const json::Object& o, std::string_view key, std::string_view where, bool& out) {
    const Value* v = json::FindFold(o, key);
    if (!v || v->isNull()) return;
    if (!v->isBool()) return mismatch(*v, where, key, "bool");
    out = v->asBool();
  }

  // An absent number leaves the optional as it was, so a limit of 0 stays distinct from no limit
  // at all.
  void number(const json::Object& o, std::string_view key, std::string_view where,
              std::optional<double>& out) {
    const Value* v = json::FindFold(o, key);
    if (!v || v->isNull()) return;
    if (!v->isNumber()) return mismatch(*v, where, key, "float64");
    out = v->asNumber();
  }

  // A null element becomes an empty string, so later elements keep their positions. A wrong
  // element ends the loop with the earlier ones already appended, which does not matter because
  // decode discards the manifest once an error is recorded.
  void texts(const json::Object& o, std::string_view key, std::string_view where,
             std::vector<std::string>& out) {
    const Value* v = json::FindFold(o, key);
    if (!v || v->isNull()) return;
    if (!v->isArray()) return mismatch(*v, where, key, "[]string");
    for (const auto& e : v->asArray()) {
      if (e.isNull()) {
        out.emplace_back();
        continue;
      }
      if (!e.isString()) return mismatch(e, where, key, "string");
      out.push_back(e.asString());
    }
  }

  // The object member `key`, or nullptr when absent or null; a mismatch when
  // it is present with another type.
  const json::Object* object(const json::Object& o, std::string_view key, std::string_view where,
                             std::string_view want) {
    const Value* v = json::FindFold(o, key);
    if (!v || v->isNull()) return nullptr;
    if (!v->isObject()) {
      mismatch(*v, where, key, want);
      return nullptr;
    }
    return &v->asObject();
  }

  // Works like object: nullptr covers absent, null and mismatched members alike, and only failed()
  // tells the last case apart. The pointer refers into the parsed document, which must outlive its
  // use.
  const json::Array* array(const json::Object& o, std::string_view key, std::string_view where,
                           std::string_view want) {
    const Value* v = json::FindFold(o, key);
    if (!v || v->isNull()) return nullptr;
    if (!v->isArray()) {
      mismatch(*v, where, key, want);
      return nullptr;
    }
    return &v->asArray();
  }

  void mismatch(const Value& v, std::string_view where, std::string_view key,
                std::string_view want) {
    // Keeps the first error, so callers may carry on after a mismatch without hiding its cause.
    // For example, a string in a parameter's "required" gives "json: cannot unmarshal string into
    // field capabilities.params.required of type bool".
    if (failed()) return;
    std::string field = where.empty() ? std::string(key) : fmt::format("{}.{}", where, key);
    err_ = fmt::format("json: cannot unmarshal {} into field {} of type {}", typeWord(v), field,
                       want);
  }

 private:
  std::string err_;
};

// Returns a partly filled record after a mismatch; the error stays in the decoder for decode to
// find.
Param decodeParam(Decoder& d, const json::Object& o, const std::string& where) {
  Param p;
  d.text(o, "name", where, p.Name);
  d.text(o, "type", where, p.Type);
  d.flag(o, "required", where, p.Required);
  d.text(o, "description", where, p.Description);
  // The default is taken with whatever JSON type it has, so no mismatch can arise here; an
  // explicit null counts as absent.
  if (const Value* v = json::FindFold(o, "default"); v && !v->isNull()) p.Default = *v;
  d.texts(o, "enum", where, p.Enum);
  d.number(o, "min", where, p.Min);
  d.number(o, "max", where, p.Max);
  return p;
}

// The where path carries no array index, so an error names the field but not which capability held
// it.
Capability decodeCapability(Decoder& d, const json::Object& o, const std::string& where) {
  Capability c;
  d.text(o, "id", where, c.ID);
  d.text(o, "module", where, c.Module);
  d.text(o, "group", where, c.Group);
  d.text(o, "verb", where, c.Verb);
  d.text(o, "action", where, c.Action);
  d.text(o, "summary", where, c.Summary);
  d.text(o, "description", where, c.Description);
  d.text(o, "scope", where, c.Scope);
  d.text(o, "risk", where, c.Risk);
  d.text(o, "stability", where, c.Stability);
  d.text(o, "tenancy", where, c.Tenancy);
  d.flag(o, "audit", where, c.Audit);
  if (const json::Array* params = d.array(o, "params", where, "[]Param")) {
    std::string pwhere = where + ".params";
    for (const auto& pv : *params) {
      if (pv.isNull()) {
        // A null element still adds a parameter with its initial values, so the list keeps its
        // length.
        c.Params.emplace_back();
        continue;
      }
      if (!pv.isObject()) {
        d.mismatch(pv, where, "params", "Param");
        // Leaves only this loop. The members below are still read, but the recorded error already
        // settles the outcome.
        break;
      }
      c.Params.push_back(decodeParam(d, pv.asObject(), pwhere));
    }
  }
  std::string rwhere = where + ".result";
  if (const json::Object* r = d.object(o, "result", where, "Result")) {
    d.text(*r, "kind", rwhere, c.Shape.Kind);
    d.text(*r, "itemsPath", rwhere, c.Shape.ItemsPath);
    d.texts(*r, "columns", rwhere, c.Shape.Columns);
  }
  std::string ewhere = where + ".execution";
  if (const json::Object* e = d.object(o, "execution", where, "Execution")) {
    // Filled apart and assigned only when the member is an object: "execution": {} sets
    // c.Execution to an Execution with its initial values, while an absent or null member leaves
    // it alone.
    Execution x;
    d.text(*e, "kind", ewhere, x.Kind);
    d.text(*e, "idField", ewhere, x.IDField);
    d.text(*e, "progressField", ewhere, x.ProgressField);
    d.text(*e, "doneField", ewhere, x.DoneField);
    d.text(*e, "resultsField", ewhere, x.ResultsField);
    d.text(*e, "pollInterval", ewhere, x.PollInterval);
    d.text(*e, "maxWait", ewhere, x.MaxWait);
    c.Execution = std::move(x);
  }
  return c;
}

// Reads the whole document through one Decoder, so a mismatch at any level ends up in the single
// check before the return.
drova::Result<Manifest> decode(const Value& doc) {
  Decoder d;
  Manifest m;
  if (!doc.isObject()) {
    // A null document gives an empty manifest rather than a type error; Parse still runs Validate
    // on it.
    if (doc.isNull()) return m;
    d.mismatch(doc, "", "manifest", "Manifest");
    return errs::Plain(d.err());
  }
  const json::Object& o = doc.asObject();
  d.text(o, "manifestVersion", "", m.ManifestVersion);
  d.text(o, "app", "", m.App);
  d.text(o, "generated", "", m.Generated);
  d.text(o, "note", "", m.Note);
  if (const json::Object* scopes = d.object(o, "scopes", "", "map[string]string")) {
    // Created before the loop, so an empty "scopes" object is present but empty, unlike an absent
    // one. Scope names are data and are stored as written, without folding letter case.
    m.Scopes.emplace();
    for (const auto& [name, v] : *scopes) {
      if (v.isNull()) {
        (*m.Scopes)[name] = "";
      } else if (!v.isString()) {
        d.mismatch(v, "scopes", name, "string");
      } else {
        (*m.Scopes)[name] = v.asString();
      }
    }
  }
  if (const json::Array* mods = d.array(o, "modules", "", "[]Module")) {
    for (const auto& mv : *mods) {
      Module mod;
      if (mv.isObject()) {
        d.text(mv.asObject(), "name", "modules", mod.Name);
        d.text(mv.asObject(), "summary", "modules", mod.Summary);
      } else if (!mv.isNull()) {
        d.mismatch(mv, "", "modules", "Module");
      }
      // A null entry is appended as an empty module, in step with null capabilities and
      // parameters.
      m.Modules.push_back(std::move(mod));
    }
  }
  if (const json::Array* caps = d.array(o, "capabilities", "", "[]Capability")) {
    for (const auto& cv : *caps) {
      if (cv.isNull()) {
        m.Capabilities.emplace_back();
      } else if (!cv.isObject()) {
        d.mismatch(cv, "", "capabilities", "Capability");
      } else {
        m.Capabilities.push_back(decodeCapability(d, cv.asObject(), "capabilities"));
      }
      // Checked after each element because the error may come from deep inside decodeCapability.
      // An earlier error in the scopes or modules also stops the loop after its first element.
      if (d.failed()) break;
    }
  }
  if (d.failed()) return errs::Plain(d.err());
  return m;
}

}  // namespace

// Runs three stages, each only if the one before succeeded: JSON parsing, decoding and validation.
// Errors of the first two get the "parse manifest" context, while a validation error is returned
// without it.
drova::Result<Manifest> Parse(std::string_view document) {
  auto doc = json::Parse(document);
  drova::Result<Manifest> m = doc.ok() ? decode(doc.value()) : drova::Result<Manifest>(doc.error());
  if (!m.ok()) return errs::Wrapf("parse manifest", m.error());
  if (auto v = m->Validate(); !v.ok()) return std::move(v).error();
  return m;
}

}  // namespace drova::manifest
