/*
 * Assembles the command tree and holds small helpers that other commands share. NewRoot writes the
 * root's help from the manifest, binds the global flags to the caller's GlobalOptions, then adds
 * the capability commands and after them the fixed ones. Parsing later fills those options, which
 * commands read through the Runtime. NewRoot itself takes just the manifest from the Runtime and
 * does not resolve it.
 */
#include "command/root.h"

#include <fmt/format.h>

#include "command/auth.h"
#include "command/capability.h"
#include "command/stat.h"
#include "command/catalog.h"
#include "command/env.h"
#include "command/mcp.h"
#include "command/profile.h"
#include "command/raw.h"
#include "command/space.h"
#include "command/version.h"
#include "render/renderer.h"
#include "util/format.h"
#include "util/text.h"

namespace drova::command {
namespace {

constexpr std::string_view kExitCodes =
    "EXIT CODES\n"
    "  0 ok           3 version mismatch   6 rate limited\n"
    "  1 runtime      4 auth failed        7 job timeout\n"
    "  2 usage        5 permission denied\n";

// Flag-parsing failures are usage errors that point at the help of the
// command being parsed.
Error flagError(const cli::Command& cmd, Error e) {
  // The parser's message is kept and its error is passed along; the hint is replaced. For `drova
  // raw` it reads "see `drova raw --help`".
  Error out = errs::Wrap(Kind::Usage, e.msg, e);
  out.hint = fmt::format("see `{} --help`", cmd.CommandPath());
  return out;
}

// Each flag writes straight into `g`, so `g` must stay at its address until parsing is done. Empty
// strings and 0 are defaults that stand for "not given": Runtime::renderer, for one, falls back to
// the configured output when --output is empty.
void addGlobalFlags(cli::FlagSet& f, GlobalOptions& g) {
  f.String(&g.profile, "profile", 'p', "", "Profile to use");
  f.String(&g.server, "server", 0, "", "Server base URL");
  f.String(&g.token, "token", 0, "", "Credential (prefer DROVA_TOKEN or `drova auth login`)");
  f.String(&g.space, "space", 0, "",
           "Workspace / organisation (changes the session; see `drova space --help`)");
  // Built from the renderers' own names, the same list the unknown-format error prints, so the two
  // cannot drift apart.
  f.String(&g.output, "output", 'o', "", "Output format: " + util::Join(formatNames(), "|"));
  f.StringList(&g.fields, "fields", 0, {}, "Only these fields, comma separated");
  f.String(&g.items, "items", 0, "", "Dotted path to the rows to emit, e.g. response.detections");
  f.String(&g.sort_by, "sort", 0, "", "Sort rows by field (prefix with - for descending)");
  f.Bool(&g.no_headers, "no-headers", 0, false, "Omit the header row");
  f.Bool(&g.wide, "wide", 0, false, "Do not truncate cell values");
  f.String(&g.template_text, "template", 0, "", "Go text/template to apply with --output template");
  f.Int(&g.max_width, "max-width", 0, 0, "Truncate cells at this width (0 = format default)");
  f.String(&g.timeout, "timeout", 0, "", "Request timeout, e.g. 30s");
  f.Bool(&g.yes, "yes", 0, false, "Confirm a write or destructive capability");
  f.Bool(&g.verbose, "verbose", 'v', false, "Debug logs to stderr");
  f.Bool(&g.insecure, "insecure", 0, false, "Skip TLS verification");
  f.Bool(&g.no_colour, "no-color", 0, false, "Disable colour");
}

}  // namespace

std::vector<std::string> formatNames() {
  return render::Names();
}

Result<void> printHelp(cli::Command& self, const std::vector<std::string>&) {
  self.PrintHelp();
  return {};
}

// Written by length because a string_view need not end in a NUL, and flushed at once so that the
// text does not wait in a buffer.
void writeErr(const Runtime& rt, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), rt.err());
  std::fflush(rt.err());
}

std::string rootLong(const manifest::Manifest& m) {
  std::string out =
      "drova — command surface for the Drova platform\n"
      "\n"
      "Capabilities are declared in a reviewed manifest; this binary's command\n"
      "tree is generated from it. Nothing is reachable that is not declared.\n"
      "\n"
      "MODULES\n";
  // Capabilities are counted per module, but the rows follow ModuleNames. A module without
  // capabilities shows 0, since operator[] creates the missing entry.
  std::map<std::string, int> counts;
  for (const auto& c : m.Capabilities) counts[c.Module]++;
  for (const auto& name : m.ModuleNames()) {
    // Two spaces, 12 for the name, a space, 46 for the summary and a space put the count after 62
    // columns, as long as the name fits in 12.
    out += fmt::format("  {} {} {}\n", util::PadRight(name, 12),
                       util::PadRight(util::Truncate(m.ModuleSummary(name), 46), 46),
                       counts[name]);
  }
  out += fmt::format("\n  {} capabilities · manifest v{}\n\n", m.Capabilities.size(),
                     m.ManifestVersion);
  out += kExitCodes;
  return out;
}

Result<void> noArgs(const cli::Command& cmd, const std::vector<std::string>& args) {
  if (args.empty()) return {};
  // Names just the first stray word: `drova foo bar` answers that "foo" is an unknown command for
  // "drova".
  Error e{Kind::Usage, fmt::format("unknown command {} for {}", util::Quote(args[0]),
                                   util::Quote(cmd.CommandPath()))};
  e.hint = fmt::format("see `{} --help`", cmd.CommandPath());
  return e;
}

std::unique_ptr<cli::Command> NewRoot(Runtime& rt, GlobalOptions& options) {
  auto root = std::make_unique<cli::Command>("");
  root->use = "drova";
  root->short_help = "Command surface for the Drova platform";
  root->long_help = rootLong(rt.manifest());
  root->args = noArgs;
  root->run = [](cli::Command& self, const std::vector<std::string>&) -> Result<void> {
    self.PrintHelp();
    return {};
  };
  addGlobalFlags(root->PersistentFlags(), options);
  root->SetFlagErrorFunc(flagError);
  for (auto& module : newCapabilityTree(rt)) root->AddCommand(std::move(module));
  root->AddCommand(newVersionCmd(rt));
  root->AddCommand(newEnvCmd(rt));
  root->AddCommand(newModulesCmd(rt));
  root->AddCommand(newCapabilitiesCmd(rt));
  root->AddCommand(newAuthCmd(rt));
  root->AddCommand(newProfileCmd(rt));
  root->AddCommand(newRawCmd(rt));
  root->AddCommand(newSpaceCmd(rt));
  root->AddCommand(newMCPCmd(rt));
  root->AddCommand(newStatCmd(rt));
  return root;
}

}  // namespace drova::command
