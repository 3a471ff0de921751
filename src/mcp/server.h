#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "client/client.h"
#include "errs/result.h"
#include "json/value.h"
#include "manifest/manifest.h"
#include "util/context.h"

// The agent tool server: the manifest's capabilities offered as tools over a
// line-delimited JSON-RPC 2.0 protocol, each call going through the same
// capability client as the command line.
namespace drova::mcp {

// The protocol version answered to every "initialize", whatever the peer asks.
inline constexpr std::string_view kProtocolVersion = "2025-06-18";
// A tool result carries at most this many bytes of answer data.
inline constexpr size_t kMaxResultBytes = 102400;

// The JSON-RPC error codes in use.
inline constexpr int64_t kParseError = -32700;
inline constexpr int64_t kMethodNotFound = -32601;
inline constexpr int64_t kInvalidParams = -32602;

struct rpcError {
  int64_t Code = 0;
  std::string Message;
};

// response is one outgoing message. ID holds the request's id as raw JSON
// text; empty leaves the member out (so does an absent ResultValue or
// ErrorObject).
struct response {
  std::string JSONRPC = "2.0";
  std::string ID;
  std::optional<json::Value> ResultValue;
  std::optional<rpcError> ErrorObject;
};

// writeResponse appends the response as one compact JSON text (no line feed):
// members in the order jsonrpc, id, result, error; the result's keys sorted;
// the id as the peer wrote it, without its white space and with the string
// escapes of every other text ("<", ">", "&", U+2028, U+2029).
void writeResponse(std::string& out, const response& r);

// Server is built once per `drova mcp serve` and lives until it returns. It
// holds no state between requests; calls on it run one after another.
struct Server {
  const manifest::Manifest* manifest = nullptr;  // shared, read-only
  std::shared_ptr<const client::Client> client;  // resolved: server, credential, chain
  std::string version;                           // the build's version
  bool allowWrite = false;                       // offer write and destructive capabilities
  bool allowCostly = false;                      // offer costly capabilities

  // tools gives the descriptors of the offered capabilities in manifest order:
  // read ones always, write and destructive ones with allowWrite, costly ones
  // with allowCostly.
  json::Array tools() const;

  // call runs the tool `name` with `arguments` (absent: none) and always gives
  // a tool result: the answer as compact JSON text, cut at kMaxResultBytes with
  // a notice item, or {"content":[...],"isError":true} with the failure's text
  // (unknown tool, tool not enabled, rejected parameters, failed call).
  json::Value call(const Context& ctx, std::string_view name,
                   const std::optional<json::Object>& arguments) const;

  // dispatch answers one request. `id` and `params` are raw JSON texts, empty
  // when the member was absent. The response always has JSONRPC "2.0", the
  // given id and either a result or an error.
  response dispatch(const Context& ctx, std::string_view jsonrpc, std::string_view id,
                    std::string_view method, std::string_view params) const;

  // Serve reads requests line by line from `in` and writes each answer to
  // `out` as one line, flushed before the next line is read. Lines that are
  // not a request get a parse error without id; notifications (no id) get no
  // answer. Returns nothing at the end of the input; a line over 8 MiB, a read
  // failure or a failed write ends it with that failure. `ctx` must be held
  // by a shared_ptr; it goes to every tool call.
  Result<void> Serve(const Context& ctx, std::istream& in, std::ostream& out) const;
};

// toolName is the capability's id with every "." replaced by "_".
std::string toolName(std::string_view id);

// toolDescription: the summary, the description after a blank line when there
// is one, the scope, risk, stability and tenancy line, and a note for jobs.
std::string toolDescription(const manifest::Capability& cap);

// InputSchema gives the JSON Schema of the capability's parameters: "type",
// "properties" (always present) and "required" (only when some are).
json::Object InputSchema(const manifest::Capability& cap);

}  // namespace drova::mcp
