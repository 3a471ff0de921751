/*
 * Builds the tables of the two commands that list the manifest. moduleRows and capabilityRows take
 * a manifest and return plain JSON objects without touching a stream, so they can be called
 * without a runtime. The command constructors bind flags to shared storage, and their run closures
 * read that storage after parsing and hand the rows to renderRows. A raw dump or a server check
 * returns before any row is built.
 */
#include "command/catalog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "command/check.h"
#include "command/output.h"
#include "command/root.h"
#include "manifest/embed.h"
#include "util/text.h"

namespace drova::command {

std::vector<json::Object> moduleRows(const manifest::Manifest& m, bool all) {
  // Counts by the module name each capability carries, declared or not. The loop below walks the
  // declared modules, so a count under an undeclared name is never read.
  std::map<std::string, int, std::less<>> counts;
  for (const auto& c : m.Capabilities) counts[c.Module]++;
  std::vector<json::Object> rows;
  for (const auto& mod : m.Modules) {
    auto it = counts.find(mod.Name);
    int n = it == counts.end() ? 0 : it->second;
    // With `all`, a module without capabilities still gets a row, with count 0 and the second
    // state text.
    if (n == 0 && !all) continue;
    rows.push_back(json::Object{
        {"module", mod.Name},
        {"capabilities", n},
        {"state", n > 0 ? "exposed" : "declared, no capabilities"},
        {"summary", mod.Summary},
    });
  }
  // Being stable, the sort keeps manifest order between modules of the same name.
  std::stable_sort(rows.begin(), rows.end(), [](const json::Object& a, const json::Object& b) {
    return a.at("module").asString() < b.at("module").asString();
  });
  return rows;
}

std::vector<json::Object> capabilityRows(const manifest::Manifest& m, const capabilityFilter& f) {
  // An empty `want` skips nothing: "read" against "write" skips, "" against "write" does not.
  auto skip = [](const std::string& want, const std::string& have) {
    return !want.empty() && want != have;
  };
  std::vector<json::Object> rows;
  for (const auto& c : m.Capabilities) {
    // The filters combine: a capability is listed when it passes all three.
    if (skip(f.risk, c.Risk) || skip(f.module, c.Module) || skip(f.stability, c.Stability)) {
      continue;
    }
    std::string command = util::Join(c.Path(), " ");
    rows.push_back(json::Object{
        {"id", c.ID},
        {"command", command},
        {"risk", c.Risk},
        {"stability", c.Stability},
        {"scope", c.Scope},
        {"action", c.Action},
        {"tenancy", c.Tenancy},
        {"audit", c.Audit},
        {"summary", c.Summary},
    });
  }
  return rows;
}

namespace {

// The manifest document exactly as it was compiled in.
Result<void> writeRaw(std::FILE* out) {
  std::string_view bytes = manifest::EmbeddedBytes();
  // stdio buffers, so a full fwrite does not yet prove that the bytes arrived; the flush makes a
  // late failure show here.
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fflush(out) != 0) {
    return errs::Plain(fmt::format("write /dev/stdout: {}", std::strerror(errno)));
  }
  return {};
}

// Flag storage of one `capabilities` command. The flag set holds bare pointers into it, and the
// run closure's shared_ptr keeps it alive after the constructor returns.
struct capabilitiesState {
  bool raw = false;
  bool check = false;
  capabilityFilter filter;
};

}  // namespace

std::unique_ptr<cli::Command> newModulesCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>("");
  cmd->use = "modules";
  cmd->short_help = "List modules and their exposure state";
  cmd->args = noArgs;
  auto all = std::make_shared<bool>(false);
  cmd->Flags().Bool(all.get(), "all", 0, false, "Include modules with no exposed capabilities");
  // `all` is copied to keep the flag's storage alive, while rt is held by reference and must
  // outlive the command.
  cmd->run = [&rt, all](cli::Command& self, const std::vector<std::string>&) -> Result<void> {
    return renderRows(rt, self, moduleRows(rt.manifest(), *all),
                      {"module", "capabilities", "state", "summary"});
  };
  return cmd;
}

std::unique_ptr<cli::Command> newCapabilitiesCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>("");
  cmd->use = "capabilities";
  cmd->short_help = "Show the capability manifest this binary was built against";
  cmd->args = noArgs;
  auto st = std::make_shared<capabilitiesState>();
  cli::FlagSet& f = cmd->Flags();
  f.Bool(&st->raw, "raw", 0, false, "Print the raw manifest document");
  f.Bool(&st->check, "check", 0, false, "Verify every capability's action exists on the server");
  f.String(&st->filter.risk, "risk", 0, "", "Filter by risk class");
  f.String(&st->filter.module, "module", 0, "", "Filter by module");
  f.String(&st->filter.stability, "stability", 0, "", "Filter by stability");
  cmd->run = [&rt, st](cli::Command& self, const std::vector<std::string>&) -> Result<void> {
    // --raw wins over --check, and with either one the filters have no effect.
    if (st->raw) return writeRaw(rt.out());
    if (st->check) return checkAgainstServer(rt, self);
    return renderRows(rt, self, capabilityRows(rt.manifest(), st->filter),
                      {"id", "command", "risk", "stability", "scope", "action"});
  };
  return cmd;
}

}  // namespace drova::command
