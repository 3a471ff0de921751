/*
 * Builds the `mcp` command, which only prints its help, and its child `serve`, which does the
 * work. When `serve` runs, it resolves the runtime, fills an mcp::Server from it and from the two
 * flags, and lets that server work on the invocation's input and output until Serve returns. The
 * run closure of `serve` keeps a reference to the Runtime, which therefore has to outlive the
 * command.
 */
#include "command/mcp.h"

#include <unistd.h>

#include "command/output.h"
#include "command/root.h"
#include "mcp/line_reader.h"
#include "mcp/server.h"
#include "util/build_info.h"

namespace drova::command {
namespace {

constexpr const char* kServeLong =
    "Serve the capability manifest as MCP tools over stdio.\n"
    "\n"
    "Uses the same dispatch as the human CLI, so the two cannot drift. Tool schemas\n"
    "carry required parameters, types and descriptions from the manifest.\n"
    "\n"
    "By default only read capabilities are offered. Capabilities that spend provider\n"
    "credits or model time (risk: costly) need --allow-costly; capabilities that\n"
    "change data (write, destructive) need --allow-write. There is no per-call\n"
    "confirmation over MCP, so the flag is the confirmation: give it only to an agent\n"
    "you trust with that.";

struct ServeFlags {
  bool allowWrite = false;
  bool allowCostly = false;
};

std::unique_ptr<cli::Command> newServeCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>("");
  cmd->use = "serve";
  cmd->short_help = "Serve the manifest as MCP tools over stdio";
  cmd->long_help = kServeLong;
  cmd->args = noArgs;
  // The flag parser writes through the raw pointers registered below after this function has
  // returned; the closure's copy of the shared pointer keeps the struct alive for that.
  auto flags = std::make_shared<ServeFlags>();
  cmd->Flags().Bool(&flags->allowCostly, "allow-costly", 0, false,
                    "also offer capabilities that spend provider credits or model time");
  cmd->Flags().Bool(&flags->allowWrite, "allow-write", 0, false,
                    "also offer capabilities that change data (write, destructive)");
  cmd->run = [&rt, flags](cli::Command& self, const std::vector<std::string>&) -> Result<void> {
    // Resolved once, before any request is read: a broken configuration ends
    // the command instead of failing every call.
    if (Result<void> r = rt.resolveToSend(); !r.ok()) return r;
    mcp::Server server;
    server.manifest = &rt.manifest();
    server.client = rt.client();
    server.version = build::kVersion;
    server.allowWrite = flags->allowWrite;
    server.allowCostly = flags->allowCostly;
    // Input is taken from the descriptor, past the FILE's own buffer, so nothing should be read
    // through rt.in() before this point.
    mcp::FdInput in(fileno(rt.in()));
    // Replies gather in this stream's 64 KiB buffer until it fills or is flushed.
    FileStream out(rt.out());
    return server.Serve(*self.Context(), in, out);
  };
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> newMCPCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>("");
  cmd->use = "mcp";
  cmd->short_help = "Model Context Protocol server";
  cmd->args = noArgs;
  cmd->run = [](cli::Command& self, const std::vector<std::string>&) -> Result<void> {
    self.PrintHelp();
    return {};
  };
  cmd->AddCommand(newServeCmd(rt));
  return cmd;
}

}  // namespace drova::command
