/*
 * Turns the functions of the stat library into commands that read records from the runtime's
 * input. Each builder creates an options object, binds the flags to it and shares it with the
 * command's action, so the values are read after parsing. An action checks its options where the
 * verb has a check, then reads the input, then computes. Schema, count, distinct, distribute and
 * join produce a table for the renderer; filter and extract write records to the output through a
 * sink and flush at the end. No action here resolves the Runtime.
 */
#include "command/stat.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "command/output.h"
#include "stat/verbs.h"

namespace drova::command {
namespace {

// The promise about network and credentials rests on the actions below not calling resolve, which
// is what loads the credential and builds the client. A verb that needed either would break it.
constexpr std::string_view kStatLong =
    "Analysis verbs over a stream of records, read from stdin as NDJSON.\n"
    "\n"
    "These commands never call the network and never read credentials — the same\n"
    "input always gives the same answer.\n"
    "\n"
    "  drova discovery run findings --discovery-id DSC-… -o ndjson | drova stat schema\n"
    "  … | drova stat distribute --field scoring.priority\n"
    "  … | drova stat distinct --key hash\n"
    "  … | drova stat count --by src.flowId --distinct hash\n"
    "  … | drova stat filter --where 'classification == subdomain'\n"
    "  … | drova stat extract --field data.value --pattern '^[a-z]+://([^/]+)' --as host\n"
    "  … | drova stat join --on data.value --with theirs.ndjson --only-right\n"
    "\n"
    "No verb has a default field: 'hash' and 'data.value' give different answers on\n"
    "the same records, so the question has to be stated.";

constexpr std::string_view kSchemaLong =
    "Report every path present in the records, its types, how often it is populated\n"
    "and an example value.\n"
    "\n"
    "Usually the first verb to run. Mixed types are shown as \"array|string\" rather\n"
    "than collapsed — a field stored one way on most records and another way on one\n"
    "is exactly the defect that makes a technique unreachable.";

constexpr std::string_view kCountLong =
    "Group by one or more fields.\n"
    "\n"
    "With --distinct, each group also reports how many unique values of that field\n"
    "it holds. Reporting both matters: 3,992 rows that are 379 distinct things is a\n"
    "different claim from 3,992 findings.";

constexpr std::string_view kDistinctLong =
    "Count unique values of one field.\n"
    "\n"
    "Always reports rows, distinct, and the factor between them. Records where the\n"
    "field is absent are counted separately and never treated as a value.";

constexpr std::string_view kDistributeLong =
    "Counts and percentages per value.\n"
    "\n"
    "Records missing the field appear as \"(absent)\" rather than being dropped or\n"
    "folded into another bucket — unrated is not the same as low.";

// The doubled backslash prints as one at the end of the line, so the example can be pasted into a
// shell as a single command.
constexpr std::string_view kFilterLong =
    "Subset a stream. Output is NDJSON, so filters compose:\n"
    "\n"
    "  … | drova stat filter --where 'classification == subdomain' \\\n"
    "    | drova stat distinct --key data.value\n"
    "\n"
    "Operators: ==  !=  contains  >  <  exists  missing\n"
    "\n"
    "  --where 'scoring.priority == High'\n"
    "  --where 'data.attributes.repo exists'\n"
    "\n"
    "Records whose value cannot be compared numerically are excluded from > and <,\n"
    "never passed through.";

constexpr std::string_view kExtractLong =
    "Pull a substring out of a field into a new top-level key, so a stream can be\n"
    "compared against a source that names things differently.\n"
    "\n"
    "Findings carry no bare identity: a host arrives inside \"ftp://cdn.k7.test/x\",\n"
    "while data.title is prose for a human (\"Open bucket on cdn.k7.test\").\n"
    "Joining on the title reported nine hosts as thirty.\n"
    "\n"
    "  … | drova stat extract --field data.value --pattern '^[a-z]+://([^/]+)' --as host \\\n"
    "    | drova stat join --on host --with-key FQDN --fold --with theirs.ndjson\n"
    "\n"
    "Group 1 is taken if the pattern has one, otherwise the whole match. Records that\n"
    "do not match pass through without the key, so they show up as (absent)\n"
    "downstream rather than vanishing.";

constexpr std::string_view kJoinLong =
    "Compare two streams on a key and report which side holds what.\n"
    "\n"
    "This is the comparison primitive — run against run, run against last week, run\n"
    "against a competitor's export. There is no dedicated compare command and no\n"
    "baseline is built in: either side is just a file.\n"
    "\n"
    "  drova stat join --on data.value --with lastweek.ndjson --only-left   # new\n"
    "  drova stat join --on data.value --with theirs.ndjson  --only-right  # we miss\n"
    "\n"
    "The other side is usually not ours and does not use our field names, so\n"
    "--with-key names the key on that side. --fold lowercases and drops a trailing\n"
    "dot; use it for hostnames, not for paths or hashes.\n"
    "\n"
    "  drova stat join --on data.value --with-key FQDN --fold \\\n"
    "                  --with brightmoth-export.ndjson --only-right";

// The verbs take no positional arguments and ignore any that are given.
Result<void> ignoreArgs(const cli::Command&, const std::vector<std::string>&) { return {}; }

// Common start of the verbs. The name and texts are copied into strings handed to the command;
// flags and the action are left to the caller.
std::unique_ptr<cli::Command> verb(std::string_view name, std::string_view short_help,
                                   std::string_view long_help) {
  auto cmd = std::make_unique<cli::Command>(std::string(name), std::string(short_help),
                                            std::string(long_help));
  cmd->args = ignoreArgs;
  return cmd;
}

// Takes the table over and moves its rows out instead of copying them. Rendering works on objects,
// so a row of another JSON type is left out without an error. The column names travel separately
// from the rows.
Result<void> printTable(const Runtime& rt, const cli::Command& cmd, stat::Table table) {
  std::vector<json::Object> rows;
  rows.reserve(table.rows.size());
  for (auto& r : table.rows) {
    if (r.isObject()) rows.push_back(std::move(r.asObject()));
  }
  return renderRows(rt, cmd, std::move(rows), std::move(table.columns));
}

// Reads the descriptor beneath the stream. Bytes already pulled into the FILE's buffer would not
// be seen, so nothing may read rt.in() through stdio before this.
Result<stat::Stream> statInput(const Runtime& rt) { return stat::readStdin(fileno(rt.in())); }

// Reads the input, computes a table from it and renders the table; `compute`
// takes the input over, to give it back as soon as it is done with it.
template <class Compute>
Result<void> printFromInput(const Runtime& rt, const cli::Command& cmd, Compute&& compute) {
  // Run inside a lambda so that `in` is gone before rendering starts: the records have been moved
  // into `compute`, and just the table is held from here on. A read error returns from the lambda
  // and skips `compute`.
  Result<stat::Table> t = [&]() -> Result<stat::Table> {
    auto in = statInput(rt);
    if (!in.ok()) return std::move(in).error();
    return compute(std::move(*in));
  }();
  if (!t.ok()) return std::move(t).error();
  return printTable(rt, cmd, std::move(t).value());
}

// Records go straight to standard output, a block of whole lines at a time.
stat::Sink stdoutSink(const Runtime& rt) {
  std::FILE* out = rt.out();
  return [out](std::string_view block) -> Result<void> {
    // A count below block.size() means the write failed part way; errno is read at once, before
    // another call can change it. A full count may mean no more than that the bytes reached the
    // stdio buffer, which is why the verbs finish with flushed.
    if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) {
      return errs::Plain(fmt::format("write /dev/stdout: {}", std::strerror(errno)));
    }
    return {};
  };
}

Result<void> flushed(const Runtime& rt, Result<void> r) {
  // The flush comes first in the condition, so it also happens when `r` is an error, and records
  // written before that error still go out. If both fail, `r` is returned, as the earlier failure;
  // the flush error is reported when `r` was fine.
  if (std::fflush(rt.out()) != 0 && r.ok()) {
    return errs::Plain(fmt::format("write /dev/stdout: {}", std::strerror(errno)));
  }
  return r;
}

// The one verb without a check before reading: its single flag has a default, and values too large
// for the option are brought into range below.
std::unique_ptr<cli::Command> statSchemaCmd(Runtime& rt) {
  auto cmd = verb("schema", "What fields exist in the stream, their types and fill rate",
                  kSchemaLong);
  auto o = std::make_shared<stat::SchemaOptions>();
  // The flag parser writes an int64_t while the option is set from an int, so the flag gets its
  // own variable, kept alive by the action's copy of the pointer.
  auto depth = std::make_shared<int64_t>(stat::kDefaultSchemaDepth);
  cmd->Flags().Int(depth.get(), "depth", 0, stat::kDefaultSchemaDepth,
                   "How deep to walk nested objects");
  Runtime* rtp = &rt;
  cmd->run = [rtp, o, depth](cli::Command& self, const std::vector<std::string>&) -> Result<void> {
    // Clamped before the cast because narrowing would wrap: 5,000,000,000 becomes 2,147,483,647
    // here, where a bare cast would give 705,032,704. A negative depth within range passes through
    // unchanged.
    o->depth = static_cast<int>(std::clamp<int64_t>(*depth, INT32_MIN, INT32_MAX));
    return printFromInput(*rtp, self, [&](stat::Stream&& in) { return stat::RunSchema(std::move(in), *o); });
  };
  return cmd;
}

std::unique_ptr<cli::Command> statCountCmd(Runtime& rt) {
  auto cmd = verb("count", "Group records and report rows (and optionally distinct) per group",
                  kCountLong);
  auto o = std::make_shared<stat::CountOptions>();
  cmd->Flags().StringList(&o->by, "by", 0, {}, "Field path(s) to group by");
  cmd->Flags().String(&o->distinct, "distinct", 0, "",
                      "Also count distinct values of this field per group");
  Runtime* rtp = &rt;
  cmd->run = [rtp, o](cli::Command& self, const std::vector<std::string>&) -> Result<void> {
    // Options are checked before the input is read, so a mistake is reported at once instead of
    // after waiting for a slow producer at the other end of the pipe.
    if (auto c = stat::CheckCount(*o); !c.ok()) return c;
    // Capturing by reference is enough, as printFromInput calls the lambda before it returns.
    return printFromInput(*rtp, self, [&](stat::Stream&& in) { return stat::RunCount(std::move(in), *o); });
  };
  return cmd;
}

std::unique_ptr<cli::Command> statDistinctCmd(Runtime& rt) {
  auto cmd = verb("distinct", "Unique values of a field, with the duplication factor",
                  kDistinctLong);
  auto o = std::make_shared<stat::DistinctOptions>();
  cmd->Flags().String(&o->key, "key", 0, "", "Field path to count unique values of");
  cmd->Flags().Bool(&o->values, "values", 0, false,
                    "List the distinct values instead of the summary");
  Runtime* rtp = &rt;
  cmd->run = [rtp, o](cli::Command& self, const std::vector<std::string>&) -> Result<void> {
    if (auto c = stat::CheckDistinct(*o); !c.ok()) return c;
    // The action is the same with and without --values: RunDistinct gets the choice through the
    // options, and both forms come back as a table.
    return printFromInput(*rtp, self, [&](stat::Stream&& in) { return stat::RunDistinct(std::move(in), *o); });
  };
  return cmd;
}

std::unique_ptr<cli::Command> statDistributeCmd(Runtime& rt) {
  auto cmd = verb("distribute", "Histogram of one field, with percentages", kDistributeLong);
  auto o = std::make_shared<stat::DistributeOptions>();
  // Stays empty when the flag is not given; CheckDistribute gets to see that before any input is
  // read, as there is no default field.
  cmd->Flags().String(&o->field, "field", 0, "", "Field path to build the histogram over");
  Runtime* rtp = &rt;
  cmd->run = [rtp, o](cli::Command& self, const std::vector<std::string>&) -> Result<void> {
    if (auto c = stat::CheckDistribute(*o); !c.ok()) return c;
    return printFromInput(*rtp, self, [&](stat::Stream&& in) { return stat::RunDistribute(std::move(in), *o); });
  };
  return cmd;
}

std::unique_ptr<cli::Command> statFilterCmd(Runtime& rt) {
  auto cmd = verb("filter", "Keep records matching a predicate; emits NDJSON", kFilterLong);
  auto o = std::make_shared<stat::FilterOptions>();
  cmd->Flags().String(&o->where, "where", 0, "", "Predicate, e.g. 'scoring.priority == High'");
  Runtime* rtp = &rt;
  // The command is not used here: the records go out through the sink, without the renderer, so
  // --output and the other format flags have no effect on this verb.
  cmd->run = [rtp, o](cli::Command&, const std::vector<std::string>&) -> Result<void> {
    auto w = stat::CheckFilter(*o);
    if (!w.ok()) return std::move(w).error();
    auto in = statInput(*rtp);
    if (!in.ok()) return std::move(in).error();
    return flushed(*rtp, stat::RunFilter(*in, *w, stdoutSink(*rtp)));
  };
  return cmd;
}

std::unique_ptr<cli::Command> statExtractCmd(Runtime& rt) {
  auto cmd = verb("extract", "Derive a new key from part of a field; emits NDJSON", kExtractLong);
  auto o = std::make_shared<stat::ExtractOptions>();
  cmd->Flags().String(&o->field, "field", 0, "", "Source field path");
  // In the help's example the pattern matches scheme and host, but group 1 starts after the two
  // slashes and ends before the next one, so just the host becomes the new key's value.
  cmd->Flags().String(&o->pattern, "pattern", 0, "",
                      "Regexp; capture group 1 if present, else whole match");
  cmd->Flags().String(&o->as, "as", 0, "", "Name of the new top-level key");
  Runtime* rtp = &rt;
  cmd->run = [rtp, o](cli::Command&, const std::vector<std::string>&) -> Result<void> {
    auto p = stat::CheckExtract(*o);
    if (!p.ok()) return std::move(p).error();
    auto in = statInput(*rtp);
    if (!in.ok()) return std::move(in).error();
    return flushed(*rtp, stat::RunExtract(*in, *o, *p, stdoutSink(*rtp)));
  };
  return cmd;
}

std::unique_ptr<cli::Command> statJoinCmd(Runtime& rt) {
  auto cmd = verb("join", "Set-compare this stream against another file on a key", kJoinLong);
  auto o = std::make_shared<stat::JoinOptions>();
  cli::FlagSet& f = cmd->Flags();
  f.String(&o->on, "on", 0, "", "Key field to compare on");
  f.String(&o->with, "with", 0, "", "NDJSON file to compare against");
  f.String(&o->with_key, "with-key", 0, "",
           "Key field on the --with side (default: same as --on)");
  f.Bool(&o->fold, "fold", 0, false,
         "Lowercase and strip a trailing dot before comparing (hostnames)");
  f.Bool(&o->only_left, "only-left", 0, false, "Values present here but not in --with");
  f.Bool(&o->only_right, "only-right", 0, false, "Values present in --with but not here");
  f.Bool(&o->both, "both", 0, false, "Values present in both");
  Runtime* rtp = &rt;
  cmd->run = [rtp, o](cli::Command& self, const std::vector<std::string>&) -> Result<void> {
    if (auto c = stat::CheckJoin(*o); !c.ok()) return c;
    // The --with file is read before the input, so a file that cannot be read is reported without
    // consuming the stream. `right` lives in this frame until the table has been printed, unlike
    // the left side, which printFromInput hands over and lets go earlier.
    auto right = stat::ReadJoinFile(*o);
    if (!right.ok()) return std::move(right).error();
    return printFromInput(*rtp, self, [&](stat::Stream&& in) { return stat::RunJoin(std::move(in), *right, *o); });
  };
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> newStatCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>(
      "stat", "Analyse an NDJSON stream: schema, count, distinct, distribute, filter, extract, join",
      std::string(kStatLong));
  // Alone, or with a word that is no verb, it shows its help.
  cmd->args = ignoreArgs;
  cmd->run = [](cli::Command& self, const std::vector<std::string>&) -> Result<void> {
    self.PrintHelp();
    return {};
  };
  // A new verb needs a line here and its name in the short text above, which lists the verbs in
  // this same order.
  cmd->AddCommand(statSchemaCmd(rt));
  cmd->AddCommand(statCountCmd(rt));
  cmd->AddCommand(statDistinctCmd(rt));
  cmd->AddCommand(statDistributeCmd(rt));
  cmd->AddCommand(statFilterCmd(rt));
  cmd->AddCommand(statExtractCmd(rt));
  cmd->AddCommand(statJoinCmd(rt));
  return cmd;
}

}  // namespace drova::command
