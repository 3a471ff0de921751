#pragma once

#include <cstdio>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/flags.h"
#include "errs/result.h"
#include "util/context.h"

namespace drova::cli {

class Command;
struct FileSink;

// The positional-argument check of a command; its error is returned as it is.
using ArgsFunc = std::function<Result<void>(const Command&, const std::vector<std::string>&)>;
// The action of a command, given the command and its positional arguments.
using RunFunc = std::function<Result<void>(Command&, const std::vector<std::string>&)>;
// Turns a flag-parsing failure (a plain error holding the parser's message)
// into the error Execute returns.
using FlagErrorFunc = std::function<Error(const Command&, Error)>;

// The framework's own argument checks. Their errors are plain:
// "unknown command %q for %q", "accepts %d arg(s), received %d",
// "accepts at most %d arg(s), received %d", "requires at least %d arg(s), only
// received %d", "accepts between %d and %d arg(s), received %d".
ArgsFunc NoArgs();
ArgsFunc ExactArgs(int n);
ArgsFunc MaximumNArgs(int n);
ArgsFunc MinimumNArgs(int n);
ArgsFunc RangeArgs(int min, int max);

// Command is one node of the command tree: a name with help texts, local and
// persistent flags, an argument check, an action and its subcommands, which it
// owns. The root's Execute finds the command that the arguments name, parses
// its flags, and runs it. The framework never prints an error: every failure
// is returned to the caller. It prints only help pages (and, for the help,
// completion and hidden __complete commands, their output) to Out().
//
// Not thread-safe; a tree is built once and executed once.
class Command {
 public:
  Command() = default;
  explicit Command(std::string use_line, std::string short_text = {}, std::string long_text = {});
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // The use line: the command's name, optionally followed by a description of
  // its arguments ("get <id>"). Help shows it after the parent's path.
  std::string use;
  std::string short_help;  // one line, shown in the parent's list of commands
  std::string long_help;   // the help page's text; short_help when empty
  bool hidden = false;     // runs, but is not listed in help pages or completion
  // Checks the positional arguments. When absent, any are accepted, except by
  // a root that has subcommands: it then rejects a word that names none.
  ArgsFunc args;
  // The action. A command without one is not runnable and prints its help.
  RunFunc run;
  // All arguments after the command's path go to `run` unparsed.
  bool disable_flag_parsing = false;
  // The use line in help omits " [flags]".
  bool disable_flags_in_use_line = false;

  // The command's own flags, not inherited by its subcommands.
  FlagSet& Flags() { return flags_; }
  const FlagSet& Flags() const { return flags_; }
  // Flags that this command and all its descendants accept.
  FlagSet& PersistentFlags() { return persistent_; }
  const FlagSet& PersistentFlags() const { return persistent_; }

  // Adds a subcommand and returns it.
  Command* AddCommand(std::unique_ptr<Command> sub);
  // The subcommands in the order they were added.
  const std::vector<std::unique_ptr<Command>>& Commands() const { return commands_; }

  std::string Name() const;         // the first word of the use line
  std::string CommandPath() const;  // the names from the root, joined by blanks
  std::string UseLine() const;      // the use line after the parent's path, " [flags]"
  Command* Parent() const { return parent_; }
  Command* Root();
  const Command* Root() const;
  bool Runnable() const { return static_cast<bool>(run); }

  // The flag of that name that this command accepts: its own, its persistent
  // ones, or the nearest ancestor's persistent one; nullptr when none.
  Flag* LookupFlag(std::string_view name) const;
  // Whether that flag was given on the command line.
  bool FlagChanged(std::string_view name) const;

  // Installs the rule that turns flag-parsing failures into errors; a command
  // without one uses the nearest ancestor's, and without any the plain error
  // is returned.
  void SetFlagErrorFunc(FlagErrorFunc f) { flag_error_ = std::move(f); }

  // Where help pages and other output go: standard output unless set here
  // or on an ancestor. Err (standard error by default) gets only the help
  // command's "Unknown help topic" notice.
  void SetOut(std::ostream& out) { out_ = &out; }
  void SetErr(std::ostream& err) { err_ = &err; }
  // The same for a C stream, which must outlive the command.
  void SetOut(std::FILE* out);
  void SetErr(std::FILE* err);
  std::ostream& Out() const;
  std::ostream& Err() const;
  // Writes HelpText() to Out().
  void PrintHelp();

  // The context given to Execute (a background context before that).
  ContextPtr Context() const;

  // Runs the command line `argv` (without the program name) on the tree of
  // this command's root: finds the command, parses its flags, answers -h and
  // --help with the help page, checks the positional arguments and runs it.
  // Adds the `help` and `completion` commands to a root with subcommands
  // first. Never throws.
  Result<void> Execute(ContextPtr ctx, std::vector<std::string> argv);

  // The command that `words` name, with the arguments left for it (flags
  // included). Fails only when the root takes no argument check of its own
  // and the first word names no command.
  Result<std::pair<Command*, std::vector<std::string>>> Find(const std::vector<std::string>& words);

  // The help page: the long text (or the short one), then the usage block.
  std::string HelpText();
  // The usage block alone: use lines, commands, flags and the closing line.
  std::string UsageText();

  // Whether the command is listed in help: not hidden, not the help command,
  // and runnable or with a listed subcommand.
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;
  // The `help` command of this root, once added.
  Command* HelpCommand() const { return help_cmd_; }

  // Adds `help` and `completion` (and the hidden commands the completion
  // scripts call) to a root that has subcommands, and the -h/--help flag to
  // every command of the tree. Execute adds the commands, and the flag to
  // each command only when it is used (parsed, passed by Find or shown in
  // help), which gives the same result; call this to see the final tree
  // before executing.
  void InitDefaults();

 private:
  Result<void> execute(const std::vector<std::string>& args);
  void addDefaultCommands();  // on the root
  void ensureHelpFlag();
  bool helpRequested() const;
  Command* findSub(std::string_view name) const;
  const FlagErrorFunc* flagErrorFunc() const;
  bool isAdditionalHelpTopic() const;
  size_t namePadding() const;
  size_t commandPathPadding() const;

  FlagSet flags_;
  FlagSet persistent_;
  std::vector<std::unique_ptr<Command>> commands_;
  Command* parent_ = nullptr;
  Command* help_cmd_ = nullptr;
  FlagErrorFunc flag_error_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::unique_ptr<FileSink> out_file_, err_file_;
  ContextPtr ctx_;
  bool help_ = false;  // the value of this command's --help
};

}  // namespace drova::cli
