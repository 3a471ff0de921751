// Decoding a manifest document into its records. Member names match without
// regard to letter case, unknown members are ignored, null leaves a field
// empty, and a value of the wrong JSON type fails the whole document.
//
// The program decodes its embedded manifest at every start, so the records
// are read straight from a json::Doc, with no Value built on the way.
#include <fmt/format.h>

#include <array>
#include <cassert>
#include <map>
#include <span>
#include <utility>

#include "json/doc.h"
#include "manifest/manifest.h"

namespace drova::manifest {
namespace {

using json::Node;
using json::Type;

std::string_view typeWord(Node v) {
  switch (v.type()) {
    case Type::Null: return "null";
    case Type::Bool: return "bool";
    case Type::Number: return "number";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Object: return "object";
  }
  return "value";
}

// The members of one record object, found in a single walk over it and
// handed out in the order of `keys`, which is the order the decoder reads the
// fields in (and so the order in which it finds their mismatches).
class Fields {
 public:
  Fields(Node o, std::span<const std::string_view> keys) : keys_(keys) {
    assert(keys.size() <= nodes_.size() && "a record of at most 16 fields");
    o.findFoldEach(keys, std::span<Node>(nodes_.data(), keys.size()));
  }

  // The next field's name and its member, absent when the object has none.
  std::pair<std::string_view, Node> next() {
    assert(next_ < keys_.size() && "more fields read than declared");
    const size_t i = next_++;
    return {keys_[i], nodes_[i]};
  }

 private:
  std::span<const std::string_view> keys_;
  std::array<Node, 16> nodes_;
  size_t next_ = 0;
};

// Decoder walks one document and remembers the first type mismatch.
class Decoder {
 public:
  bool failed() const { return !err_.empty(); }
  const std::string& err() const { return err_; }

  void text(Fields& f, std::string_view where, std::string& out) {
    auto [key, v] = f.next();
    if (!v.present() || v.isNull()) return;
    if (!v.isString()) return mismatch(v, where, key, "string");
    out = v.asString();
  }

  void flag(Fields& f, std::string_view where, bool& out) {
    auto [key, v] = f.next();
    if (!v.present() || v.isNull()) return;
    if (!v.isBool()) return mismatch(v, where, key, "bool");
    out = v.asBool();
  }

  void number(Fields& f, std::string_view where, std::optional<double>& out) {
    auto [key, v] = f.next();
    if (!v.present() || v.isNull()) return;
    if (!v.isNumber()) return mismatch(v, where, key, "float64");
    out = v.asNumber();
  }

  void texts(Fields& f, std::string_view where, std::vector<std::string>& out) {
    // Plain variables, not a structured binding: clang 14 lets no lambda
    // capture one.
    const auto [name, value] = f.next();
    const std::string_view key = name;
    const Node v = value;
    if (!v.present() || v.isNull()) return;
    if (!v.isArray()) return mismatch(v, where, key, "[]string");
    bool stop = false;
    v.forEachElement([&](Node e) {
      if (stop) return;
      if (e.isNull()) {
        out.emplace_back();
      } else if (!e.isString()) {
        mismatch(e, where, key, "string");
        stop = true;
      } else {
        out.emplace_back(e.asString());
      }
    });
  }

  // The next field when it has type `t`; absent when it is missing or null,
  // and a mismatch when it has another type.
  Node member(Fields& f, Type t, std::string_view where, std::string_view want) {
    auto [key, v] = f.next();
    if (!v.present() || v.isNull()) return {};
    if (v.type() != t) {
      mismatch(v, where, key, want);
      return {};
    }
    return v;
  }

  void mismatch(Node v, std::string_view where, std::string_view key, std::string_view want) {
    if (failed()) return;
    std::string field = where.empty() ? std::string(key) : fmt::format("{}.{}", where, key);
    err_ = fmt::format("json: cannot unmarshal {} into field {} of type {}", typeWord(v), field,
                       want);
  }

 private:
  std::string err_;
};

void decodeParam(Decoder& d, Node o, Param& p) {
  static constexpr std::string_view kKeys[] = {"name", "type",    "required", "description",
                                               "default", "enum", "min",      "max"};
  constexpr std::string_view where = "capabilities.params";
  Fields f(o, kKeys);
  d.text(f, where, p.Name);
  d.text(f, where, p.Type);
  d.flag(f, where, p.Required);
  d.text(f, where, p.Description);
  if (Node v = f.next().second; v.present() && !v.isNull()) p.Default = v.toValue();
  d.texts(f, where, p.Enum);
  d.number(f, where, p.Min);
  d.number(f, where, p.Max);
}

Result decodeResult(Decoder& d, Node o) {
  static constexpr std::string_view kKeys[] = {"kind", "itemsPath", "columns"};
  constexpr std::string_view where = "capabilities.result";
  Fields f(o, kKeys);
  Result r;
  d.text(f, where, r.Kind);
  d.text(f, where, r.ItemsPath);
  d.texts(f, where, r.Columns);
  return r;
}

Execution decodeExecution(Decoder& d, Node o) {
  static constexpr std::string_view kKeys[] = {"kind",         "idField",      "progressField",
                                               "doneField",    "resultsField", "pollInterval",
                                               "maxWait"};
  constexpr std::string_view where = "capabilities.execution";
  Fields f(o, kKeys);
  Execution x;
  d.text(f, where, x.Kind);
  d.text(f, where, x.IDField);
  d.text(f, where, x.ProgressField);
  d.text(f, where, x.DoneField);
  d.text(f, where, x.ResultsField);
  d.text(f, where, x.PollInterval);
  d.text(f, where, x.MaxWait);
  return x;
}

// The elements of an array.
size_t count(Node array) {
  size_t n = 0;
  array.forEachElement([&](Node) { ++n; });
  return n;
}

// Records are decoded in place, into elements the vectors already have room
// for: moving a capability costs as much as decoding it.
void decodeCapability(Decoder& d, Node o, Capability& c) {
  static constexpr std::string_view kKeys[] = {
      "id",    "module", "group",     "verb",    "action", "summary", "description", "scope",
      "risk",  "stability", "tenancy", "audit", "params", "result",  "execution"};
  constexpr std::string_view where = "capabilities";
  Fields f(o, kKeys);
  d.text(f, where, c.ID);
  d.text(f, where, c.Module);
  d.text(f, where, c.Group);
  d.text(f, where, c.Verb);
  d.text(f, where, c.Action);
  d.text(f, where, c.Summary);
  d.text(f, where, c.Description);
  d.text(f, where, c.Scope);
  d.text(f, where, c.Risk);
  d.text(f, where, c.Stability);
  d.text(f, where, c.Tenancy);
  d.flag(f, where, c.Audit);
  if (Node params = d.member(f, Type::Array, where, "[]Param"); params.present()) {
    c.Params.reserve(count(params));
    bool stop = false;
    params.forEachElement([&](Node pv) {
      if (stop) return;
      if (pv.isNull()) {
        c.Params.emplace_back();
      } else if (!pv.isObject()) {
        d.mismatch(pv, where, "params", "Param");
        stop = true;
      } else {
        decodeParam(d, pv, c.Params.emplace_back());
      }
    });
  }
  if (Node r = d.member(f, Type::Object, where, "Result"); r.present()) {
    c.Result = decodeResult(d, r);
  }
  if (Node e = d.member(f, Type::Object, where, "Execution"); e.present()) {
    c.Execution = decodeExecution(d, e);
  }
}

// The scopes as Parse's Value holds them: sorted by name, the last of
// duplicate names only, each checked in that order.
void decodeScopes(Decoder& d, Node scopes, std::map<std::string, std::string>& out) {
  std::map<std::string_view, Node> members;
  scopes.forEachMember([&](std::string_view name, Node v) { members.insert_or_assign(name, v); });
  for (const auto& [name, v] : members) {
    if (v.isNull()) {
      out[std::string(name)] = "";
    } else if (!v.isString()) {
      d.mismatch(v, "scopes", name, "string");
    } else {
      out[std::string(name)] = v.asString();
    }
  }
}

Module decodeModule(Decoder& d, Node o) {
  static constexpr std::string_view kKeys[] = {"name", "summary"};
  Fields f(o, kKeys);
  Module m;
  d.text(f, "modules", m.Name);
  d.text(f, "modules", m.Summary);
  return m;
}

drova::Result<Manifest> decode(Node doc) {
  Decoder d;
  Manifest m;
  if (!doc.isObject()) {
    if (doc.isNull()) return m;
    d.mismatch(doc, "", "manifest", "Manifest");
    return errs::Plain(d.err());
  }
  static constexpr std::string_view kKeys[] = {"manifestVersion", "app",     "generated",
                                               "note",            "scopes",  "modules",
                                               "capabilities"};
  Fields f(doc, kKeys);
  d.text(f, "", m.ManifestVersion);
  d.text(f, "", m.App);
  d.text(f, "", m.Generated);
  d.text(f, "", m.Note);
  if (Node scopes = d.member(f, Type::Object, "", "map[string]string"); scopes.present()) {
    decodeScopes(d, scopes, m.Scopes.emplace());
  }
  if (Node mods = d.member(f, Type::Array, "", "[]Module"); mods.present()) {
    mods.forEachElement([&](Node mv) {
      if (mv.isObject()) {
        m.Modules.push_back(decodeModule(d, mv));
        return;
      }
      if (!mv.isNull()) d.mismatch(mv, "", "modules", "Module");
      m.Modules.emplace_back();
    });
  }
  if (Node caps = d.member(f, Type::Array, "", "[]Capability"); caps.present()) {
    m.Capabilities.reserve(count(caps));
    caps.forEachElement([&](Node cv) {
      if (d.failed()) return;
      if (cv.isNull()) {
        m.Capabilities.emplace_back();
      } else if (!cv.isObject()) {
        d.mismatch(cv, "", "capabilities", "Capability");
      } else {
        decodeCapability(d, cv, m.Capabilities.emplace_back());
      }
    });
  }
  if (d.failed()) return errs::Plain(d.err());
  return m;
}

}  // namespace

drova::Result<Manifest> Parse(std::string_view document) {
  auto doc = json::Doc::Parse(document);
  drova::Result<Manifest> m =
      doc.ok() ? decode(doc->root()) : drova::Result<Manifest>(std::move(doc).error());
  if (!m.ok()) return errs::Wrapf("parse manifest", m.error());
  if (auto v = m->Validate(); !v.ok()) return std::move(v).error();
  return m;
}

}  // namespace drova::manifest
