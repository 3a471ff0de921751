#include <fmt/format.h>

#include "mcp/server.h"

namespace drova::mcp {
namespace {

bool changesData(const manifest::Capability& cap) {
  return cap.Risk == "write" || cap.Risk == "destructive";
}

// The flag that would enable the capability, or "" when it is enabled.
std::string_view missingFlag(const Server& s, const manifest::Capability& cap) {
  if (changesData(cap) && !s.allowWrite) return "--allow-write";
  if (cap.Risk == "costly" && !s.allowCostly) return "--allow-costly";
  return {};
}

// Whether the id, with its dots read as underscores, is the name byte for byte.
bool namesTool(std::string_view id, std::string_view name) {
  if (id.size() != name.size()) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    if ((id[i] == '.' ? '_' : id[i]) != name[i]) return false;
  }
  return true;
}

json::Value textItem(std::string text) {
  return json::Object{{"type", "text"}, {"text", std::move(text)}};
}

json::Value errorResult(std::string text) {
  return json::Object{{"content", json::Array{textItem(std::move(text))}}, {"isError", true}};
}

std::string_view schemaType(std::string_view type) {
  for (std::string_view t : {"string", "integer", "number", "boolean", "array", "object"}) {
    if (type == t) return t;
  }
  return "string";
}

}  // namespace

std::string toolName(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    if (c == '.') c = '_';
  }
  return out;
}

std::string toolDescription(const manifest::Capability& cap) {
  std::string out = cap.Summary;
  if (!cap.Description.empty()) out += "\n\n" + cap.Description;
  out += fmt::format("\n\nScope: {}. Risk: {}. Stability: {}. Tenancy: {}.", cap.Scope, cap.Risk,
                     cap.Stability, cap.Tenancy);
  if (cap.Execution && cap.Execution->Kind == "job") {
    out += " Long-running: returns partial results that may still be filling in.";
  }
  return out;
}

json::Object InputSchema(const manifest::Capability& cap) {
  json::Object properties;
  json::Array required;
  for (const manifest::Param& p : cap.Params) {
    json::Object prop{{"type", schemaType(p.Type)}};
    if (!p.Description.empty()) prop["description"] = p.Description;
    if (!p.Enum.empty()) prop["enum"] = json::Array(p.Enum.begin(), p.Enum.end());
    if (p.Min) prop["minimum"] = *p.Min;
    if (p.Max) prop["maximum"] = *p.Max;
    if (p.Default) prop["default"] = *p.Default;
    properties.insert_or_assign(p.Name, std::move(prop));
    if (p.Required) required.emplace_back(p.Name);
  }
  json::Object schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

json::Array Server::tools() const {
  json::Array out;
  for (const manifest::Capability& cap : manifest->Capabilities) {
    if (!missingFlag(*this, cap).empty()) continue;
    out.emplace_back(json::Object{{"name", toolName(cap.ID)},
                                  {"description", toolDescription(cap)},
                                  {"inputSchema", InputSchema(cap)}});
  }
  return out;
}

json::Value Server::call(const Context& ctx, std::string_view name,
                         const std::optional<json::Object>& arguments) const {
  // Every capability is looked up, offered or not, so that a gated tool is
  // named as such rather than as unknown.
  const manifest::Capability* cap = nullptr;
  for (const manifest::Capability& c : manifest->Capabilities) {
    if (namesTool(c.ID, name)) {
      cap = &c;
      break;
    }
  }
  if (!cap) return errorResult(fmt::format("no such tool: {}", name));
  if (std::string_view flag = missingFlag(*this, *cap); !flag.empty()) {
    return errorResult(fmt::format(
        "{} is a {} capability and is not enabled for this server instance; the person running "
        "it can enable it with `drova mcp serve {}`",
        cap->ID, cap->Risk, flag));
  }
  // The arguments go as they came: no coercion, no defaults. A job is started
  // and its first answer returned; the server never polls.
  static const json::Object kNone;
  Result<transport::Response> answer = client->Call(ctx, arguments ? *arguments : kNone, *cap);
  if (!answer.ok()) return errorResult(answer.error().text());
  std::string text = answer->Data ? json::Write(*answer->Data) : "null";
  json::Array content;
  if (text.size() > kMaxResultBytes) {
    // The cut may split a character; the response encoding writes each of its
    // bytes as \ufffd.
    text.resize(kMaxResultBytes);
    content.push_back(textItem(std::move(text)));
    content.push_back(textItem(fmt::format(
        "[truncated at {} bytes — narrow the query or use a limit to see the rest]", kMaxResultBytes)));
  } else {
    content.push_back(textItem(std::move(text)));
  }
  return json::Object{{"content", std::move(content)}};
}

}  // namespace drova::mcp
