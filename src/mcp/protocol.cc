#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "mcp/line_reader.h"
#include "mcp/server.h"
#include "util/text.h"

namespace drova::mcp {
namespace {

// request is one incoming message; ID and Params are raw JSON texts, empty
// when the member is absent.
struct request {
  std::string JSONRPC;
  std::string ID;
  std::string Method;
  std::string Params;
};

using Members = std::map<std::string, json::RawMember, std::less<>>;

bool foldEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The member named `key`, matched the way fixed records are read: exactly
// first, else without regard to letter case.
const json::RawMember* findFold(const Members& m, std::string_view key) {
  if (auto it = m.find(key); it != m.end()) return &it->second;
  for (const auto& [name, member] : m) {
    if (foldEqual(name, key)) return &member;
  }
  return nullptr;
}

// A text member: text, or null read as empty; any other type fails.
bool readText(const Members& m, std::string_view key, std::string& into) {
  const json::RawMember* v = findFold(m, key);
  if (!v || v->value.isNull()) return true;
  if (!v->value.isString()) return false;
  into = v->value.asString();
  return true;
}

std::optional<request> parseRequest(std::string_view line) {
  // A bare null fills nothing in, like any record read from null.
  if (line == "null") return request{};
  Result<Members> members = json::ParseMembers(line);
  if (!members.ok()) return std::nullopt;
  request r;
  if (!readText(*members, "jsonrpc", r.JSONRPC) || !readText(*members, "method", r.Method)) {
    return std::nullopt;
  }
  if (const json::RawMember* id = findFold(*members, "id")) r.ID = id->raw;
  if (const json::RawMember* p = findFold(*members, "params")) r.Params = p->raw;
  return r;
}

struct callParams {
  std::string Name;
  std::optional<json::Object> Arguments;
};

std::optional<callParams> parseCallParams(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  Result<json::Value> v = json::Parse(raw);
  if (!v.ok()) return std::nullopt;
  callParams p;
  if (v->isNull()) return p;
  if (!v->isObject()) return std::nullopt;
  const json::Object& obj = v->asObject();
  if (const json::Value* name = json::FindFold(obj, "name"); name && !name->isNull()) {
    if (!name->isString()) return std::nullopt;
    p.Name = name->asString();
  }
  if (const json::Value* args = json::FindFold(obj, "arguments"); args && !args->isNull()) {
    if (!args->isObject()) return std::nullopt;
    p.Arguments = args->asObject();
  }
  return p;
}

// appendRaw copies a JSON text that parsed as valid without its white space,
// writing "<", ">", "&", U+2028, U+2029 and U+FFFD inside strings as escapes,
// the way every other string of a response is written.
void appendRaw(std::string& out, std::string_view raw) {
  bool in_string = false, escaped = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (!in_string) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      in_string = false;
    } else if (c == '<' || c == '>' || c == '&') {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
      continue;
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    } else if (raw.substr(i, 3) == "\xEF\xBF\xBD") {
      // The reader stood U+FFFD in for each byte of broken UTF-8; written as
      // the escape, as every other string writes such a byte.
      out += "\\ufffd";
      i += 2;
      continue;
    }
    out += c;
  }
}

constexpr std::string_view kParseErrorLine =
    "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":\"parse error\"}}\n";

// put writes one response line completely and flushes it.
bool put(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

void writeResponse(std::string& out, const response& r) {
  out += "{\"jsonrpc\":";
  json::WriteString(out, r.JSONRPC);
  if (!r.ID.empty()) {
    out += ",\"id\":";
    appendRaw(out, r.ID);
  }
  if (r.ResultValue) {
    out += ",\"result\":";
    json::WriteTo(out, *r.ResultValue);
  }
  if (r.ErrorObject) {
    out += fmt::format(",\"error\":{{\"code\":{},\"message\":", r.ErrorObject->Code);
    json::WriteString(out, r.ErrorObject->Message);
    out += '}';
  }
  out += '}';
}

response Server::dispatch(const Context& ctx, std::string_view, std::string_view id,
                          std::string_view method, std::string_view params) const {
  response r;
  r.ID = std::string(id);
  if (method == "initialize") {
    r.ResultValue =
        json::Object{{"protocolVersion", kProtocolVersion},
                     {"capabilities", json::Object{{"tools", json::Object{}}}},
                     {"serverInfo", json::Object{{"name", "drova"}, {"version", version}}}};
  } else if (method == "notifications/initialized" || method == "ping") {
    r.ResultValue = json::Object{};
  } else if (method == "tools/list") {
    r.ResultValue = json::Object{{"tools", tools()}};
  } else if (method == "tools/call") {
    std::optional<callParams> p = parseCallParams(params);
    if (!p) {
      r.ErrorObject = rpcError{kInvalidParams, "invalid params"};
    } else {
      r.ResultValue = call(ctx, p->Name, p->Arguments);
    }
  } else {
    r.ErrorObject = rpcError{kMethodNotFound, fmt::format("method not found: {}", method)};
  }
  return r;
}

Result<void> Server::Serve(const Context& ctx, std::istream& in, std::ostream& out) const {
  LineReader reader(in);
  std::string line_out;
  for (;;) {
    Result<std::optional<std::string_view>> next = reader.Next();
    if (!next.ok()) return std::move(next).error();
    // After an interrupt the server stops at the next message or at the end of
    // its input, whichever comes first: every call after it would fail alike.
    if (int sig = ctx.Signal(); sig != 0) return errs::Interrupted(sig);
    if (!*next) return {};
    std::string_view line = util::TrimAsciiSpace(**next);
    if (line.empty()) continue;
    std::optional<request> req = parseRequest(line);
    if (!req) {
      // A peer that cannot take this answer gets the next one tried all the same.
      if (!put(out, kParseErrorLine)) out.clear();
      continue;
    }
    response r = dispatch(ctx, req->JSONRPC, req->ID, req->Method, req->Params);
    if (req->ID.empty()) continue;  // a notification is never answered
    // The request in flight when an interrupt came is still answered (a tool
    // call with the failure "interrupted"), and is the last one.
    line_out.clear();
    writeResponse(line_out, r);
    line_out += '\n';
    errno = 0;
    if (!put(out, line_out)) {
      int err = errno;
      return errs::Plain(fmt::format("write response: {}",
                                     err ? std::strerror(err) : "output stream failed"));
    }
    if (int sig = ctx.Signal(); sig != 0) return errs::Interrupted(sig);
  }
}

}  // namespace drova::mcp
