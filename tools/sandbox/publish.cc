/*
 * Builds the single reply served for the capability manifest. Modes that need no edited document
 * return early with fixed text or raw embedded bytes. The others parse the embedded manifest,
 * change the parsed tree in place and write it out again. A version override is applied after the
 * mode's own edit, so it has the last word. A manifest that does not parse or a capability that
 * cannot be found comes back as an error instead of a reply.
 */
#include "publish.h"

#include <charconv>

#include "manifest/embed.h"
#include "manifest/manifest.h"

namespace drova::sandbox {

namespace {

// The capabilities each mode changes unless --publish names another.
constexpr std::string_view kDefaultMissing = "intel.model.show";
constexpr std::string_view kDefaultRenamed = "discovery.step.list";
constexpr std::string_view kDefaultRebound = "discovery.flow.delete";

// The major part stays text, so one that is not a number can still be carried through; only the
// minor is counted up or down.
struct Version {
  std::string major;
  int minor = 0;
};

// Skips the major and one separator, then reads digits: with major "1", "1.4.2" gives minor 4. The
// size check keeps substr inside a text that is only a major, and the minor then stays 0.
Version split(const std::string& v) {
  Version out{manifest::MajorVersion(v), 0};
  if (out.major.size() < v.size()) {
    std::string_view rest = std::string_view(v).substr(out.major.size() + 1);
    std::from_chars(rest.data(), rest.data() + rest.size(), out.minor);
  }
  return out;
}

// The whole text must be a number to be counted up: "1" gives "2.0". Anything else gets "1.0"
// appended, so "x" gives "x1.0" and still differs from the original major.
std::string bumpMajor(const std::string& major) {
  int m = 0;
  auto [p, ec] = std::from_chars(major.data(), major.data() + major.size(), m);
  if (ec != std::errc() || p != major.data() + major.size()) return major + "1.0";
  return std::to_string(m + 1) + ".0";
}

// The result refers into `doc`, so edits made through it change the document itself.
json::Array& capabilities(json::Value& doc) {
  return doc.asObject()["capabilities"].asArray();
}

// find gives the index of the capability `id` in the document.
Result<size_t> find(json::Value& doc, std::string_view id) {
  json::Array& caps = capabilities(doc);
  for (size_t i = 0; i < caps.size(); ++i) {
    // An entry without a string id is passed over instead of failing the search, and the first
    // match wins.
    const json::Value* v = caps[i].find("id");
    if (v && v->isString() && v->asString() == id) return i;
  }
  return errs::Plain("--publish: the embedded manifest has no capability " + std::string(id));
}

// A key that is absent or not a string reads as empty, so callers can join the parts without
// checking each one.
std::string textOf(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return v && v->isString() ? v->asString() : std::string();
}

Reply document(const json::Value& doc) {
  Reply r;
  r.body = json::Write(doc, json::Indent::TwoBlanks) + "\n";
  return r;
}

}  // namespace

Result<Reply> Publication(const Options& opts) {
  std::string_view bytes = manifest::EmbeddedBytes();
  switch (opts.publish) {
    case Publish::None: return BareStatus(404, false);
    case Publish::Html: {
      // What a web console's catch-all route serves for any unknown path.
      Reply r;
      r.contentType = "text/html; charset=utf-8";
      r.body =
          "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
          "<title>Console</title></head>\n<body><div id=\"app\"></div>"
          "<script src=\"/static/app.js\"></script></body>\n</html>\n";
      return r;
    }
    case Publish::Envelope:
      return EnvelopeReply(403, "Forbidden", "the capability manifest is not published here");
    case Publish::Broken: {
      Reply r;
      // The first third of a JSON object lacks its closing brace, so it cannot parse, while the
      // content type still says JSON.
      r.body = std::string(bytes.substr(0, bytes.size() / 3));
      return r;
    }
    case Publish::Same:
      // Only without a version override can the embedded bytes go out untouched; with one, the
      // document has to be parsed and rewritten below.
      if (opts.publishVersion.empty()) {
        Reply r;
        r.body = std::string(bytes);
        return r;
      }
      break;
    default: break;
  }

  Result<json::Value> parsed = json::Parse(bytes);
  if (!parsed) return errs::Wrapf("embedded manifest", parsed.error());
  json::Value doc = std::move(*parsed);
  json::Object& root = doc.asObject();
  std::string version = textOf(doc, "manifestVersion");
  Version v = split(version);
  // The view points into `opts` or at a constant, and both outlive the call.
  auto target = [&](std::string_view fallback) {
    return opts.publishTarget.empty() ? fallback : std::string_view(opts.publishTarget);
  };

  switch (opts.publish) {
    case Publish::Invalid: root.erase("manifestVersion"); break;
    case Publish::NewerMinor: {
      root["manifestVersion"] = v.major + "." + std::to_string(v.minor + 1);
      // A capability this client does not know yet, modelled on the last one.
      json::Array& caps = capabilities(doc);
      // A copy, so the new entry has every field the last one has and the original stays as it
      // was. The list must not be empty. `e` refers into `extra` and must not be used after the
      // move below.
      json::Value extra = caps.back();
      json::Object& e = extra.asObject();
      std::string module = textOf(extra, "module");
      e["id"] = module + ".graph.export";
      e["group"] = "graph";
      e["verb"] = "export";
      e["action"] = module + ".graph.export";
      e["summary"] = "Export the entity graph around a seed entity";
      e["stability"] = "alpha";
      caps.push_back(std::move(extra));
      break;
    }
    case Publish::OlderMinor: {
      // An older server: lower minor where there is one, and it lacks a capability.
      if (v.minor > 0) root["manifestVersion"] = v.major + "." + std::to_string(v.minor - 1);
      Result<size_t> i = find(doc, target(kDefaultMissing));
      if (!i) return i.error();
      capabilities(doc).erase(capabilities(doc).begin() + static_cast<std::ptrdiff_t>(*i));
      break;
    }
    case Publish::OtherMajor: root["manifestVersion"] = bumpMajor(v.major); break;
    case Publish::Missing: {
      Result<size_t> i = find(doc, target(kDefaultMissing));
      if (!i) return i.error();
      capabilities(doc).erase(capabilities(doc).begin() + static_cast<std::ptrdiff_t>(*i));
      break;
    }
    case Publish::Renamed: {
      // The same action under a new id and command path: the group is pluralised.
      Result<size_t> i = find(doc, target(kDefaultRenamed));
      if (!i) return i.error();
      json::Object& cap = capabilities(doc)[*i].asObject();
      // With module "discovery", group "step" and verb "list", the id becomes
      // "discovery.steps.list". The action is left alone, so the renamed entry still leads to the
      // same call.
      std::string group = textOf(cap, "group") + "s";
      cap["group"] = group;
      cap["id"] = textOf(cap, "module") + "." + group + "." + textOf(cap, "verb");
      break;
    }
    case Publish::Rebound: {
      Result<size_t> i = find(doc, target(kDefaultRebound));
      if (!i) return i.error();
      json::Object& cap = capabilities(doc)[*i].asObject();
      std::string action = textOf(cap, "action");
      // Puts "v2." before the last segment: "discovery.flow.delete" becomes
      // "discovery.flow.v2.delete", and a name without a dot, "delete", becomes "v2.delete". The
      // id does not change.
      size_t dot = action.rfind('.');
      cap["action"] = action.substr(0, dot == std::string::npos ? 0 : dot + 1) + "v2." +
                      action.substr(dot == std::string::npos ? 0 : dot + 1);
      break;
    }
    default: break;
  }
  // Runs after the switch, so it also replaces a version that a mode has just computed.
  if (!opts.publishVersion.empty()) root["manifestVersion"] = opts.publishVersion;
  return document(doc);
}

}  // namespace drova::sandbox
