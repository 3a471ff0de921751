/*
 * Works out the completion candidates for a partly typed command line. Complete takes off the last
 * word, resolves the words before it to a command, and then draws candidates from one source: flag
 * values, flag names or subcommand names. To learn which flags are already given it parses them
 * for real, so a call can change the flags of the tree it is handed. The request command wraps
 * Complete and prints its result as lines, with the directive last.
 */
#include "cli/completion.h"

#include <algorithm>
#include <ostream>

#include "cli/command.h"
#include "cli/scope.h"

namespace drova::cli {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::vector<Flag*> sortedByName(std::vector<Flag*> flags) {
  std::stable_sort(flags.begin(), flags.end(),
                   [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return flags;
}

// Only `partial` is matched; `prefix` is put back in front of a match, so the word "-o=nd" has
// partial "nd", prefix "-o=" and candidate "-o=ndjson". A flag with listed values suppresses file
// names even when none of them match.
Completions flagValues(const Flag& f, std::string_view partial, std::string_view prefix) {
  Completions out;
  for (const std::string& v : f.completions) {
    if (startsWith(v, partial)) out.candidates.push_back({std::string(prefix) + v, ""});
  }
  out.directive = f.completions.empty() ? kCompDefault : kCompNoFileComp;
  return out;
}

// Flag names that begin with `word`; flags already given are left out, except
// lists, which may be given again.
Completions flagNames(const FlagScope& scope, std::string_view word) {
  Completions out;
  out.directive = kCompNoFileComp;
  // The two lists are sorted separately, so a command's local flags come before the inherited ones
  // whatever their names.
  for (const auto* list : {&scope.local, &scope.inherited}) {
    for (const Flag* f : sortedByName(*list)) {
      if (f->hidden || (f->changed && f->type != FlagType::StringList)) continue;
      std::string usage = UnquoteUsage(*f).second;
      std::string long_name = "--" + f->name;
      if (startsWith(long_name, word)) out.candidates.push_back({long_name, usage});
      if (f->shorthand != 0) {
        std::string short_name = std::string("-") + f->shorthand;
        // The word "-" matches both forms of a flag, while "--" leaves only the long names.
        if (startsWith(short_name, word)) out.candidates.push_back({short_name, usage});
      }
    }
  }
  return out;
}

// The listed subcommands of `cmd` (and its help command) that begin with `word`.
Completions subcommandNames(const Command& cmd, std::string_view word) {
  Completions out;
  std::vector<const Command*> subs;
  for (const auto& sub : cmd.Commands()) subs.push_back(sub.get());
  std::stable_sort(subs.begin(), subs.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  for (const Command* sub : subs) {
    if (!sub->IsAvailableCommand() && sub != cmd.HelpCommand()) continue;
    // Set before the prefix test: a command with listed subcommands suppresses file names even
    // when no name matches, and one without them keeps kCompDefault.
    out.directive = kCompNoFileComp;
    if (startsWith(sub->Name(), word)) out.candidates.push_back({sub->Name(), sub->short_help});
  }
  return out;
}

}  // namespace

Completions Complete(Command& root, std::vector<std::string> args) {
  root.InitDefaults();
  std::string word;
  if (!args.empty()) {
    word = std::move(args.back());
    args.pop_back();
  }
  auto found = root.Find(args);
  if (!found.ok()) return {{}, kCompError};
  Command* cmd = found.value().first;
  // Refers into `found`, which has to stay alive while `rest` is used.
  const std::vector<std::string>& rest = found.value().second;
  if (cmd->disable_flag_parsing) return {};
  const FlagScope scope = ScopeOf(*cmd);
  const bool flags_ended = std::find(rest.begin(), rest.end(), "--") != rest.end();

  if (!flags_ended && !word.empty() && word[0] == '-') {
    // In "-vo=js" eq is 3 and word[2] is 'o', so the last shorthand of the group gets the value.
    // Requiring eq >= 2 rules out "-=", where the character before "=" is the dash itself.
    size_t eq = word.find('=');
    if (eq != std::string::npos) {
      // A value written into the word: --output=js, -o=js, -vo=js.
      const Flag* f = startsWith(word, "--") ? scope.Lookup(word.substr(2, eq - 2))
                      : eq >= 2              ? scope.Shorthand(word[eq - 1])
                                             : nullptr;
      if (f == nullptr || !f->TakesValue()) return {};
      return flagValues(*f, std::string_view(word).substr(eq + 1),
                        std::string_view(word).substr(0, eq + 1));
    }
    (void)ParseFlags(scope, rest);  // marks the flags already given
    return flagNames(scope, word);
  }
  // This comes before the subcommand logic because the word is then the flag's value and not a
  // command name.
  if (!flags_ended && !rest.empty()) {
    if (const Flag* f = PendingValueFlag(scope, rest.back())) return flagValues(*f, word, "");
  }

  // Besides splitting off the positional words, this sets the `changed` marks that the own-flag
  // check below reads.
  ParseOutcome given = ParseFlags(scope, rest);
  if (cmd == root.HelpCommand()) {
    // The words after help form a path from the root, so "help monitor " offers the subcommands of
    // monitor.
    auto target = root.Find(given.positional);
    if (!target.ok()) return {{}, kCompError};
    Completions out = subcommandNames(*target.value().first, word);
    out.directive = kCompNoFileComp;
    return out;
  }
  // Subcommands are offered only right after the command's path, and not after
  // a flag of the command's own, which its subcommands would not accept.
  const auto& own = cmd->Flags().All();
  bool own_flag_given =
      std::any_of(own.begin(), own.end(), [](const auto& f) { return f->changed; });
  if (!given.positional.empty() || own_flag_given) return {};
  return subcommandNames(*cmd, word);
}

std::unique_ptr<Command> NewCompleteRequestCommand(Descriptions d) {
  const bool descriptions = d == Descriptions::Include;
  auto cmd = std::make_unique<Command>(
      std::string(descriptions ? kCompleteCmdName : kCompleteNoDescCmdName) + " [command-line]",
      "Request shell completion choices for the specified command-line");
  cmd->hidden = true;
  // Lets the words through untouched; otherwise a "-h" in the line being completed would count as
  // a flag of this command.
  cmd->disable_flag_parsing = true;
  cmd->run = [descriptions](Command& c, const std::vector<std::string>& words) -> Result<void> {
    Completions result = Complete(*c.Root(), words);
    std::ostream& out = c.Out();
    for (const CompletionCandidate& cand : result.candidates) {
      std::string line = cand.value;
      std::string desc = cand.description.substr(0, cand.description.find('\n'));
      if (descriptions && !desc.empty()) line += "\t" + desc;
      // A value may not span lines, or the script would read the rest as more values.
      line = line.substr(0, line.find('\n'));
      out << line << "\n";
    }
    out << ":" << result.directive << "\n";
    out.flush();
    return {};
  };
  return cmd;
}

}  // namespace drova::cli
