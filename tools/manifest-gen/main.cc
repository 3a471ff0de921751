// drova-manifest-gen IN OUT: decodes and validates the manifest document IN
// and writes OUT, a C++ source that defines manifest::Embedded() with the
// decoded records as data. The program so starts without parsing any JSON,
// and a manifest that does not decode or breaks a rule fails the build
// instead of every run.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "json/value.h"
#include "manifest/manifest.h"

namespace {

using drova::json::Type;
using drova::json::Value;
namespace manifest = drova::manifest;

// A C++ string literal of `s` with the `s` suffix, so embedded NUL bytes
// keep their place. Control bytes, quotes and backslashes are escaped with
// three-digit octal escapes, which never take the character after them in.
std::string lit(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || b < 0x20 || b == 0x7f || c == '?') {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", b);
      out += esc;
    } else {
      out += c;
    }
  }
  out += "\"s";
  return out;
}

// A double as a hexadecimal floating literal: exact, whatever the value.
std::string num(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", d);
  return buf;
}

std::string value(const Value& v) {
  switch (v.type()) {
    case Type::Null: return "json::Value()";
    case Type::Bool: return v.asBool() ? "json::Value(true)" : "json::Value(false)";
    case Type::Number: return "json::Value(" + num(v.asNumber()) + ")";
    case Type::String: return "json::Value(" + lit(v.asString()) + ")";
    case Type::Array: {
      std::string out = "json::Value(json::Array{";
      for (const Value& e : v.asArray()) out += value(e) + ", ";
      return out + "})";
    }
    case Type::Object: {
      std::string out = "json::Value(json::Object{";
      for (const auto& [k, e] : v.asObject()) out += "{" + lit(k) + ", " + value(e) + "}, ";
      return out + "})";
    }
  }
  return "json::Value()";
}

std::string texts(const std::vector<std::string>& list) {
  std::string out = "{";
  for (const std::string& s : list) out += lit(s) + ", ";
  return out + "}";
}

std::string optionalNumber(const std::optional<double>& d) {
  return d ? "std::optional<double>(" + num(*d) + ")" : "std::nullopt";
}

void param(std::ostream& o, const manifest::Param& p) {
  o << "      Param{.Name = " << lit(p.Name) << ", .Type = " << lit(p.Type)
    << ", .Required = " << (p.Required ? "true" : "false")
    << ", .Description = " << lit(p.Description)
    << ", .Default = " << (p.Default ? "std::optional<json::Value>(" + value(*p.Default) + ")" : "std::nullopt")
    << ", .Enum = " << texts(p.Enum) << ", .Min = " << optionalNumber(p.Min)
    << ", .Max = " << optionalNumber(p.Max) << "},\n";
}

void capability(std::ostream& o, const manifest::Capability& c) {
  o << "  m.Capabilities.push_back(Capability{\n"
    << "    .ID = " << lit(c.ID) << ",\n"
    << "    .Module = " << lit(c.Module) << ",\n"
    << "    .Group = " << lit(c.Group) << ",\n"
    << "    .Verb = " << lit(c.Verb) << ",\n"
    << "    .Action = " << lit(c.Action) << ",\n"
    << "    .Summary = " << lit(c.Summary) << ",\n"
    << "    .Description = " << lit(c.Description) << ",\n"
    << "    .Scope = " << lit(c.Scope) << ",\n"
    << "    .Risk = " << lit(c.Risk) << ",\n"
    << "    .Stability = " << lit(c.Stability) << ",\n"
    << "    .Tenancy = " << lit(c.Tenancy) << ",\n"
    << "    .Audit = " << (c.Audit ? "true" : "false") << ",\n"
    << "    .Params = {\n";
  for (const manifest::Param& p : c.Params) param(o, p);
  o << "    },\n"
    << "    .Shape = manifest::ResultShape{.Kind = " << lit(c.Shape.Kind)
    << ", .ItemsPath = " << lit(c.Shape.ItemsPath) << ", .Columns = " << texts(c.Shape.Columns)
    << "},\n";
  if (c.Execution) {
    const manifest::Execution& x = *c.Execution;
    o << "    .Execution = manifest::Execution{.Kind = " << lit(x.Kind)
      << ", .IDField = " << lit(x.IDField) << ", .ProgressField = " << lit(x.ProgressField)
      << ", .DoneField = " << lit(x.DoneField) << ", .ResultsField = " << lit(x.ResultsField)
      << ", .PollInterval = " << lit(x.PollInterval) << ", .MaxWait = " << lit(x.MaxWait)
      << "},\n";
  } else {
    o << "    .Execution = std::nullopt,\n";
  }
  o << "  });\n";
}

std::string source(const manifest::Manifest& m) {
  std::ostringstream o;
  o << "// Generated from manifest/drova.json by drova-manifest-gen; do not edit.\n"
    << "#include <map>\n#include <optional>\n#include <string>\n\n"
    << "#include \"json/value.h\"\n#include \"manifest/manifest.h\"\n\n"
    << "namespace drova::manifest {\nnamespace {\n\n"
    << "using namespace std::string_literals;\n\n"
    << "Manifest records() {\n"
    << "  Manifest m;\n"
    << "  m.ManifestVersion = " << lit(m.ManifestVersion) << ";\n"
    << "  m.App = " << lit(m.App) << ";\n"
    << "  m.Generated = " << lit(m.Generated) << ";\n"
    << "  m.Note = " << lit(m.Note) << ";\n";
  if (m.Scopes) {
    o << "  m.Scopes.emplace();\n";
    for (const auto& [name, text] : *m.Scopes) {
      o << "  m.Scopes->emplace(" << lit(name) << ", " << lit(text) << ");\n";
    }
  }
  for (const manifest::Module& mod : m.Modules) {
    o << "  m.Modules.push_back(Module{.Name = " << lit(mod.Name) << ", .Summary = " << lit(mod.Summary)
      << "});\n";
  }
  o << "  m.Capabilities.reserve(" << m.Capabilities.size() << ");\n";
  for (const manifest::Capability& c : m.Capabilities) capability(o, c);
  o << "  return m;\n}\n\n}  // namespace\n\n"
    << "const drova::Result<Manifest>& Embedded() {\n"
    << "  // Initialised once, on the first call, even when threads ask at once.\n"
    << "  static const drova::Result<Manifest> kEmbedded = records();\n"
    << "  return kEmbedded;\n}\n\n"
    << "}  // namespace drova::manifest\n";
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: drova-manifest-gen IN OUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::cerr << "drova-manifest-gen: cannot read " << argv[1] << "\n";
    return 1;
  }
  drova::Result<manifest::Manifest> m = manifest::Parse(text.str());
  if (!m.ok()) {
    std::cerr << "drova-manifest-gen: " << argv[1] << ": " << m.error().text() << "\n";
    return 1;
  }
  const std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << source(*m);
    if (!out.flush()) {
      std::cerr << "drova-manifest-gen: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::cerr << "drova-manifest-gen: cannot rename " << tmp << "\n";
    return 1;
  }
  return 0;
}
