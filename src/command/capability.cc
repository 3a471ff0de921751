#include "command/capability.h"

#include <fmt/format.h>

#include <cmath>

#include "command/output.h"
#include "command/params.h"
#include "command/piped.h"
#include "command/root.h"
#include "render/document.h"
#include "util/duration.h"
#include "util/format.h"

namespace drova::command {
namespace {

bool wordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         (static_cast<unsigned char>(c) >= 0x80);
}

// Help-only commands: a module or group prints its own help when run.
Result<void> printHelp(cli::Command& self, const std::vector<std::string>&) {
  self.PrintHelp();
  return {};
}

// The state of one capability command: its flags, filled by the parser.
struct CapabilityState {
  manifest::Capability cap;
  ParamFlags flags;
  bool wait = false;
  bool showProgress = false;
  std::string maxWait;
};

Result<void> runCapability(Runtime& rt, cli::Command& cmd, CapabilityState& st) {
  const manifest::Capability& cap = st.cap;
  if (auto r = rt.resolve(); !r.ok()) return r;
  if (cap.NeedsConfirm() && !rt.G->yes) {
    Error e{Kind::Usage, fmt::format("{} is a {} capability", cap.CommandLine(), cap.Risk)};
    e.hint = "re-run with --yes to confirm";
    return e;
  }
  if (cap.Stability == "deprecated") rt.warn(fmt::format("{} is deprecated", cap.ID));
  // Settle the output format before anything is sent: an unknown format found
  // only after the call would report a failure for a write that took effect.
  if (auto sel = rt.renderer(); !sel.ok()) return std::move(sel).error();
  auto args = collectArgs(cmd, st.flags, cap);
  if (!args.ok()) return std::move(args).error();
  auto marked = stdinParam(cmd, st.flags, cap);
  if (!marked.ok()) return std::move(marked).error();
  if (!marked->empty()) {
    return runPiped(rt, cmd, *args, *marked, st.wait, st.showProgress, st.maxWait, cap);
  }
  if (cap.IsJob() && (st.wait || st.showProgress)) {
    util::Duration max_wait{0};
    if (!st.maxWait.empty()) {
      auto d = util::ParseDuration(st.maxWait);
      if (!d.ok()) {
        return Error{Kind::Usage, fmt::format("invalid --max-wait {}", util::Quote(st.maxWait))};
      }
      max_wait = *d;
    }
    std::optional<progress> bar;
    client::ProgressFn onStatus;
    if (st.showProgress) {
      bar.emplace(newProgress(rt));
      onStatus = [&bar](const client::JobStatus& s) { bar->set(s.Progress); };
    }
    // The bar's closing line break comes after everything else the run writes.
    struct Finish {
      std::optional<progress>& bar;
      ~Finish() {
        if (bar) bar->done();
      }
    } finish{bar};
    client::JobResult res =
        rt.Cli->RunJob(*cmd.Context(), *args, util::Duration{0}, max_wait, onStatus, cap);
    if (res.Err) {
      if (!res.Data) return *res.Err;
      if (auto r = emit(rt, res.Data, cap); !r.ok()) return r;
      rt.warn(res.Err->msg);
      return *res.Err;
    }
    return emit(rt, res.Data, cap);
  }
  auto resp = rt.Cli->Call(*cmd.Context(), *args, cap);
  if (!resp.ok()) return std::move(resp).error();
  if (cap.IsJob()) {
    std::fputs("job started; re-run with --wait, or pass --id to resume\n", rt.Err);
    std::fflush(rt.Err);
  }
  return emit(rt, resp->Data, cap);
}

std::string paramUsage(const manifest::Param& p) {
  std::string usage = p.Description.empty() ? p.Name : p.Description;
  if (p.Required) usage += " (required)";
  if (!p.Enum.empty()) {
    std::string joined;
    for (const auto& e : p.Enum) joined += (joined.empty() ? "" : "|") + e;
    usage += " [" + joined + "]";
  }
  return usage;
}

}  // namespace

void progress::set(double p) {
  if (stream_ == nullptr || !isTerminal(stream_)) return;
  if (!(p >= 0)) p = 0;  // NaN too
  if (p > 100) p = 100;
  int filled = static_cast<int>(p / 5);
  std::string bar;
  for (int i = 0; i < 20; ++i) bar += i < filled ? "█" : "░";
  std::string line = fmt::format("\r{} {:3.0f}%", bar, p);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
  drawn_ = true;
}

void progress::done() {
  if (!drawn_) return;
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

progress newProgress(const Runtime& rt) { return progress(rt.Err); }

std::string moduleLong(const manifest::Manifest& m, const std::string& module,
                       const std::vector<const manifest::Capability*>& caps) {
  std::string out = fmt::format("{} — {}\n\nCAPABILITIES\n", module, m.ModuleSummary(module));
  size_t width = 0;
  for (const auto* c : caps) width = std::max(width, c->Group.size() + c->Verb.size() + 1);
  for (const auto* c : caps) {
    std::string name = c->Group.empty() ? c->Verb : c->Group + " " + c->Verb;
    out += fmt::format("  {}  {} {} {}{}\n", padRight(name, width),
                       padRight(truncate(c->Summary, 42), 42), padRight(c->Risk, 6), c->Scope,
                       c->NeedsConfirm() ? "  ⚠ --yes" : "");
  }
  out += fmt::format("\nRun `drova {} <capability> --help` for parameters.\n", module);
  return out;
}

std::string capabilityLong(const manifest::Capability& c) {
  std::string out = c.Summary + "\n";
  if (!c.Description.empty()) out += "\n" + c.Description + "\n";
  out += "\n";
  out += fmt::format("CAPABILITY {}  →  {}\n", c.ID, c.Action);
  out += fmt::format("SCOPE      {} RISK  {} STABILITY {}\n", padRight(c.Scope, 22),
                     padRight(c.Risk, 12), c.Stability);
  out += fmt::format("TENANCY    {} AUDITED {}\n", padRight(c.Tenancy, 22), c.Audit ? "yes" : "no");
  if (c.IsJob()) {
    out += fmt::format("EXECUTION  job, polls every {}, gives up after {}\n",
                       c.Execution->PollInterval, c.Execution->MaxWait);
  }
  if (c.NeedsConfirm()) out += "\nThis capability changes data and requires --yes.\n";
  return out;
}

std::string groupShort(const std::vector<const manifest::Capability*>& caps,
                       const std::string& group) {
  bool known = std::any_of(caps.begin(), caps.end(),
                           [&](const manifest::Capability* c) { return c->Group == group; });
  if (!known) return group;
  std::string out = group;
  bool start = true;
  for (char& ch : out) {
    if (start && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    start = !wordChar(ch);
  }
  return out + " capabilities";
}

std::unique_ptr<cli::Command> newCapabilityCmd(Runtime& rt, const manifest::Capability& cap) {
  auto cmd = std::make_unique<cli::Command>(cap.Verb, cap.Summary, capabilityLong(cap));
  cmd->args = noArgs;
  auto st = std::make_shared<CapabilityState>();
  st->cap = cap;
  cli::FlagSet& f = cmd->Flags();
  for (const auto& p : cap.Params) {
    std::string flag = client::FlagName(p.Name);
    if (p.Type == "boolean") {
      f.Bool(&st->flags.flags[p.Name], flag, 0, false, paramUsage(p));
      continue;
    }
    std::string def = p.Default ? render::Cell(*p.Default) : "";
    f.String(&st->flags.text[p.Name], flag, 0, def, paramUsage(p));
    if (!p.Enum.empty()) f.SetCompletions(flag, p.Enum);
    if (p.Type == "string") {
      f.String(&st->flags.files[p.Name], flag + "-file", 0, "",
               fmt::format("Read --{} from this file instead", flag));
    }
  }
  if (cap.IsJob()) {
    f.Bool(&st->wait, "wait", 0, false, "Poll until the job completes");
    f.Bool(&st->showProgress, "progress", 0, false, "Show progress on stderr (implies --wait)");
    f.String(&st->maxWait, "max-wait", 0, "",
             fmt::format("Give up after this long (default {})", cap.Execution->MaxWait));
  }
  Runtime* rtp = &rt;
  cmd->run = [rtp, st](cli::Command& self, const std::vector<std::string>&) {
    return runCapability(*rtp, self, *st);
  };
  return cmd;
}

std::vector<std::unique_ptr<cli::Command>> newCapabilityTree(Runtime& rt) {
  std::vector<std::unique_ptr<cli::Command>> modules;
  for (const auto& [module, caps] : rt.Man->ByModule()) {
    auto mod = std::make_unique<cli::Command>(module, rt.Man->ModuleSummary(module),
                                              moduleLong(*rt.Man, module, caps));
    mod->args = noArgs;
    mod->run = printHelp;
    std::map<std::string, cli::Command*> groups;
    for (const manifest::Capability* c : caps) {
      if (c->Group.empty()) {
        mod->AddCommand(newCapabilityCmd(rt, *c));
        continue;
      }
      auto it = groups.find(c->Group);
      if (it == groups.end()) {
        auto g = std::make_unique<cli::Command>(c->Group, groupShort(caps, c->Group));
        g->args = noArgs;
        g->run = printHelp;
        it = groups.emplace(c->Group, mod->AddCommand(std::move(g))).first;
      }
      it->second->AddCommand(newCapabilityCmd(rt, *c));
    }
    modules.push_back(std::move(mod));
  }
  return modules;
}

}  // namespace drova::command
