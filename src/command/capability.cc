/*
 * Turns the manifest into a tree of commands and runs the capability the user picks.
 * newCapabilityTree makes one command per module with groups below it, and newCapabilityCmd ties
 * the flags of each leaf to a CapabilityState, which the parser fills and runCapability reads.
 * After its checks a run takes one of three paths: piped input, a job polled to its end, or a
 * single call. The flags write through addresses inside the state, so the command's run closure
 * shares ownership of it.
 */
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
#include "util/terminal.h"
#include "util/text.h"

namespace drova::command {
namespace {

// Bytes from 0x80 up belong to multi-byte UTF-8 characters. Counting them as word characters keeps
// groupShort from capitalizing the letter after an accented one.
bool wordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         (static_cast<unsigned char>(c) >= 0x80);
}

// The state of one capability command: its flags, filled by the parser. The
// capability lives in the manifest, which outlives the tree.
struct CapabilityState {
  const manifest::Capability* cap = nullptr;
  ParamFlags flags;
  bool wait = false;
  bool showProgress = false;
  std::string maxWait;
};

// The command that goes on polling an interrupted job: the parameters given
// on this command line, the job's identifier and --wait. Empty when the job
// has not said its identifier.
std::string resumeHint(const cli::Command& cmd, const json::Object& args,
                       const std::optional<json::Value>& data, const manifest::Capability& cap) {
  const std::string& field = cap.Execution->IDField;
  const std::string id = client::readJob(data, cap).ID;
  if (field.empty() || id.empty()) return "";
  std::string line = cap.CommandLine();
  for (const auto& p : cap.Params) {
    const std::string flag = client::FlagName(p.Name);
    auto it = args.find(p.Name);
    // The identifier is left out here because it is appended at the end with the value the job
    // reported; otherwise it could appear twice.
    if (p.Name == field || it == args.end()) continue;
    // A value read through the -file flag counts as given, and its text is written into the line
    // directly.
    if (!cmd.FlagChanged(flag) && !cmd.FlagChanged(flag + "-file")) continue;  // a default
    const json::Value& v = it->second;
    if (v.isBool()) {
      // The value is joined with an equals sign so that an explicit false can be written as well.
      line += fmt::format(" --{}={}", flag, v.asBool() ? "true" : "false");
    } else {
      const std::string text = v.isString() ? v.asString() : render::Cell(v);
      // The line is meant to be pasted into a shell, so text values pass through ShellWord.
      line += fmt::format(" --{} {}", flag, util::ShellWord(text));
    }
  }
  return fmt::format("resume job {} with `{} --{} {} --wait`", id, line, client::FlagName(field),
                     util::ShellWord(id));
}

// The notice after a job was started without waiting: it names the job, so
// that it can be resumed, when the answer carries its identifier.
std::string startedNotice(const manifest::Capability& cap, const std::string& id) {
  const std::string& field = cap.Execution->IDField;
  // A manifest that names no identifier field still needs some flag name in the notice, and "id"
  // stands in.
  const std::string flag = field.empty() ? "id" : client::FlagName(field);
  if (id.empty()) {
    return fmt::format("job started; re-run with --wait, or pass --{} to resume\n", flag);
  }
  return fmt::format("job started; re-run with --wait, or pass --{} {} to resume\n", flag,
                     util::ShellWord(id));
}

// Checks run from cheap to costly and all come before the first request, so a refused command has
// changed nothing on the server. Each failure returns at once.
Result<void> runCapability(Runtime& rt, cli::Command& cmd, CapabilityState& st) {
  const manifest::Capability& cap = *st.cap;
  if (auto r = rt.resolveToSend(); !r.ok()) return r;
  if (cap.NeedsConfirm() && !rt.options().yes) {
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
  // Names the parameter to be filled from stdin; an empty name means an ordinary run.
  auto marked = stdinParam(cmd, st.flags, cap);
  if (!marked.ok()) return std::move(marked).error();
  if (!marked->empty()) {
    // The maximum wait is handed over as unparsed text, since parsing below happens only for jobs
    // run from here.
    return runPiped(rt, cmd, *args, *marked, st.wait, st.showProgress, st.maxWait, cap);
  }
  // Asking for progress implies waiting, so either flag is enough. A job with neither is only
  // started, by the single call further down.
  if (cap.IsJob() && (st.wait || st.showProgress)) {
    // Parsed before the job starts, so a malformed duration cannot leave a job running that nobody
    // waits for.
    auto max_wait = parseMaxWait(st.maxWait);
    if (!max_wait.ok()) return std::move(max_wait).error();
    std::optional<progress> bar;
    client::ProgressFn onStatus;
    if (st.showProgress) {
      bar.emplace(newProgress(rt));
      // Captures the bar by reference, which holds because the bar is declared outside this block
      // and outlives the RunJob call.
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
        rt.client()->RunJob(*cmd.Context(), *args, util::Duration{0}, *max_wait, onStatus, cap);
    // On a terminal the results and the bar may share one screen: the bar's
    // line is ended before anything else is written.
    if (bar) bar->done();
    if (res.Err) {
      // Only an interrupt gets the resume hint. The hint is empty when the job has not given its
      // identifier.
      if (errs::IsInterrupt(*res.Err)) res.Err->hint = resumeHint(cmd, *args, res.Data, cap);
      // With partial data, the data is written first, then the warning, and the error is still
      // returned so that the command fails. If writing the data fails, that error is returned
      // instead.
      if (!res.Data) return *res.Err;
      if (auto r = emit(rt, res.Data, cap); !r.ok()) return r;
      rt.warn(res.Err->text());
      return *res.Err;
    }
    return emit(rt, res.Data, cap);
  }
  auto resp = rt.client()->Call(*cmd.Context(), *args, cap);
  if (!resp.ok()) return std::move(resp).error();
  if (cap.IsJob()) {
    std::string notice = startedNotice(cap, client::readJob(resp->Data, cap).ID);
    // Goes to the error stream, and is flushed before the answer is emitted so that the notice
    // comes first.
    std::fwrite(notice.data(), 1, notice.size(), rt.err());
    std::fflush(rt.err());
  }
  return emit(rt, resp->Data, cap);
}

// For a required parameter described as "Sort order" with values asc and desc, this gives "Sort
// order (required) [asc|desc]".
std::string paramUsage(const manifest::Param& p) {
  std::string usage = p.Description.empty() ? p.Name : p.Description;
  if (p.Required) usage += " (required)";
  if (!p.Enum.empty()) {
    usage += " [" + util::Join(p.Enum, "|") + "]";
  }
  return usage;
}

}  // namespace

void progress::set(double p) {
  // Away from a terminal nothing is drawn and drawn_ stays false, so done() adds no stray line
  // break to a log.
  if (stream_ == nullptr || !util::IsTerminal(stream_)) return;
  // Written as a negation because comparisons with NaN are false; a plain p < 0 would let NaN
  // through to the integer conversion below.
  if (!(p >= 0)) p = 0;  // NaN too
  if (p > 100) p = 100;
  // Each of the 20 cells stands for 5 percent, rounded down: 42 fills 8 cells and 99 fills 19, so
  // the bar is full only at 100.
  int filled = static_cast<int>(p / 5);
  std::string bar;
  for (int i = 0; i < 20; ++i) bar += i < filled ? "█" : "░";
  // The carriage return redraws over the previous bar. The fixed width of the percentage keeps
  // lines equally long, so no old characters remain.
  std::string line = fmt::format("\r{} {:3.0f}%", bar, p);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
  drawn_ = true;
}

void progress::done() {
  // Clearing drawn_ below makes repeated calls harmless, which runCapability relies on. A later
  // set() would start a new bar.
  if (!drawn_) return;
  std::fputc('\n', stream_);
  std::fflush(stream_);
  drawn_ = false;
}

progress newProgress(const Runtime& rt) { return progress(rt.err()); }

std::string moduleLong(const manifest::Manifest& m, const std::string& module,
                       const std::vector<const manifest::Capability*>& caps) {
  // Built by appending: the tree holds one of these per module, made at every
  // start.
  std::string out;
  out.reserve(160 + caps.size() * 100);
  out += module;
  out += " — ";
  out += m.ModuleSummary(module);
  out += "\n\nCAPABILITIES\n";
  size_t width = 0;
  // The extra 1 is the space between group and verb.
  for (const auto* c : caps) width = std::max(width, c->Group.size() + c->Verb.size() + 1);
  for (const auto* c : caps) {
    // Kept as an offset, not a pointer, because appending may reallocate the string. The 2 skips
    // the indent written next.
    const size_t name_start = out.size() + 2;
    out += "  ";
    if (!c->Group.empty()) {
      out += c->Group;
      out += ' ';
    }
    out += c->Verb;
    util::AppendPadding(out, std::string_view(out).substr(name_start), width);
    out += "  ";
    const size_t summary_start = out.size();
    out += c->Summary;
    // Cut to 42 and then padded to 42, so that the risk column lines up whatever the summary's
    // length.
    util::TruncateInPlace(out, summary_start, 42);
    util::AppendPadding(out, std::string_view(out).substr(summary_start), 42);
    out += ' ';
    out += c->Risk;
    util::AppendPadding(out, c->Risk, 6);
    out += ' ';
    out += c->Scope;
    if (c->NeedsConfirm()) out += "  ⚠ --yes";
    out += '\n';
  }
  out += "\nRun `drova ";
  out += module;
  out += " <capability> --help` for parameters.\n";
  return out;
}

std::string capabilityLong(const manifest::Capability& c) {
  // Built by appending, for the same reason as moduleLong: one per capability.
  std::string out;
  out.reserve(320 + c.Summary.size() + c.Description.size());
  out += c.Summary;
  out += '\n';
  if (!c.Description.empty()) {
    out += '\n';
    out += c.Description;
    out += '\n';
  }
  out += "\nCAPABILITY ";
  out += c.ID;
  out += "  →  ";
  out += c.Action;
  out += "\nSCOPE      ";
  out += c.Scope;
  util::AppendPadding(out, c.Scope, 22);
  out += " RISK  ";
  out += c.Risk;
  util::AppendPadding(out, c.Risk, 12);
  out += " STABILITY ";
  out += c.Stability;
  out += "\nTENANCY    ";
  out += c.Tenancy;
  util::AppendPadding(out, c.Tenancy, 22);
  out += " AUDITED ";
  out += c.Audit ? "yes" : "no";
  out += '\n';
  if (c.IsJob()) {
    out += "EXECUTION  job, polls every ";
    // The manifest's text is shown as written, without being parsed.
    out += c.Execution->PollInterval;
    out += ", gives up after ";
    out += c.Execution->MaxWait;
    out += '\n';
  }
  if (c.NeedsConfirm()) out += "\nThis capability changes data and requires --yes.\n";
  return out;
}

// Capitalizes each word: "search" becomes "Search capabilities" and "saved-search" becomes
// "Saved-Search capabilities". A group that no capability in the list uses comes back unchanged.
std::string groupShort(const std::vector<const manifest::Capability*>& caps,
                       const std::string& group) {
  bool known = std::any_of(caps.begin(), caps.end(),
                           [&](const manifest::Capability* c) { return c->Group == group; });
  if (!known) return group;
  std::string out = group;
  bool start = true;
  for (char& ch : out) {
    if (start && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    // A character that is not part of a word, such as a hyphen or space, makes the next letter a
    // word start.
    start = !wordChar(ch);
  }
  return out + " capabilities";
}

// Keeps the address of cap, not a copy, so the manifest entry has to outlive the command.
std::unique_ptr<cli::Command> newCapabilityCmd(Runtime& rt, const manifest::Capability& cap) {
  auto cmd = std::make_unique<cli::Command>(cap.Verb, cap.Summary, capabilityLong(cap));
  cmd->args = noArgs;
  auto st = std::make_shared<CapabilityState>();
  st->cap = &cap;
  cli::FlagSet& f = cmd->Flags();
  for (const auto& p : cap.Params) {
    std::string flag = client::FlagName(p.Name);
    if (p.Type == "boolean") {
      f.Bool(&st->flags.flags[p.Name], flag, 0, false, paramUsage(p));
      continue;
    }
    // Every type other than boolean is parsed as text, so its default is turned into text as well.
    std::string def = p.Default ? render::Cell(*p.Default) : "";
    f.String(&st->flags.text[p.Name], flag, 0, def, paramUsage(p));
    if (!p.Enum.empty()) f.SetCompletions(flag, p.Enum);
    // Only string parameters get the companion flag that reads the value from a file.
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
  // The closure holds a plain pointer to the runtime, which must outlive the tree, but a shared
  // pointer to the state.
  Runtime* rtp = &rt;
  cmd->run = [rtp, st](cli::Command& self, const std::vector<std::string>&) {
    return runCapability(*rtp, self, *st);
  };
  return cmd;
}

std::vector<std::unique_ptr<cli::Command>> newCapabilityTree(Runtime& rt) {
  std::vector<std::unique_ptr<cli::Command>> modules;
  for (const auto& [module, caps] : rt.manifest().ByModule()) {
    auto mod = std::make_unique<cli::Command>(module, rt.manifest().ModuleSummary(module),
                                              moduleLong(rt.manifest(), module, caps));
    mod->args = noArgs;
    mod->run = printHelp;
    // Maps a group name to its command, so capabilities of one group share a parent even when they
    // are not adjacent. The pointers are not owning: the module owns the commands.
    std::map<std::string, cli::Command*> groups;
    for (const manifest::Capability* c : caps) {
      // A capability without a group sits directly under its module.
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
