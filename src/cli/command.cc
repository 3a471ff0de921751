/*
 * Runs a command line on a tree of commands. Execute works on the root: it stores the context,
 * adds the default commands, lets Find walk down by the words that name subcommands, and hands the
 * remaining words to the found command's execute, which parses flags, answers help, checks
 * arguments and calls the action. Output streams and the flag error hook are looked up from a
 * command towards the root, so a setting there serves the whole tree unless a nearer one replaces
 * it.
 */
#include "cli/command.h"

#include <fmt/format.h>

#include <exception>
#include <streambuf>
#include <ostream>

#include "cli/completion.h"
#include "cli/scope.h"
#include "util/format.h"

namespace drova::cli {

// An ostream over a C stream, for SetOut(FILE*) and SetErr(FILE*).
class FileStreamBuf : public std::streambuf {
 public:
  // No put area is set, so single characters arrive in overflow and blocks in xsputn, and
  // buffering is left to the C stream. The stream is borrowed: nothing here closes it.
  explicit FileStreamBuf(std::FILE* f) : f_(f) {}

 protected:
  int_type overflow(int_type ch) override {
    // An eof argument carries no character, and returning eof would report a failure, so another
    // value signals success.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    return std::fputc(ch, f_) == EOF ? traits_type::eof() : ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // A short count from fwrite is passed on, which makes the ostream set its error state.
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), f_));
  }
  int sync() override { return std::fflush(f_) == 0 ? 0 : -1; }

 private:
  std::FILE* f_;
};

struct FileSink {
  explicit FileSink(std::FILE* f) : buf(f), os(&buf) {}
  // Must be declared before os, which is constructed with its address and, as the later member, is
  // destroyed first.
  FileStreamBuf buf;
  std::ostream os;
};

Command::Command(std::string use_line, std::string short_text, std::string long_text)
    : use(std::move(use_line)),
      short_help(std::move(short_text)),
      long_help(std::move(long_text)) {}

// Defined here because destroying the unique_ptr members needs the complete FileSink, which the
// header only declares.
Command::~Command() = default;

Command* Command::AddCommand(std::unique_ptr<Command> sub) {
  if (!sub) return nullptr;
  sub->parent_ = this;
  // The vector holds pointers, so the address returned below stays valid when later subcommands
  // make it grow.
  commands_.push_back(std::move(sub));
  return commands_.back().get();
}

std::string Command::Name() const {
  size_t end = use.find_first_of(" \t\n");
  // Without a blank, end is npos and the whole line is taken; "get <id>" gives "get".
  return use.substr(0, end);
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use : use;
  if (disable_flags_in_use_line) return line;
  FlagScope scope = ScopeOf(*this);
  bool any = false;
  for (const auto* list : {&scope.local, &scope.inherited}) {
    for (const Flag* f : *list) any = any || !f->hidden;
  }
  // A use line that places "[flags]" itself is left alone, and a command whose flags are all
  // hidden gets no suffix.
  if (any && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return c;
}

const Command* Command::Root() const {
  const Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return c;
}

Flag* Command::LookupFlag(std::string_view name) const { return ScopeOf(*this).Lookup(name); }

bool Command::FlagChanged(std::string_view name) const {
  const Flag* f = LookupFlag(name);
  return f != nullptr && f->changed;
}

void Command::SetOut(std::FILE* out) {
  // Assigning destroys an earlier sink, to which out_ may still point, so out_ must be set again
  // right after.
  out_file_ = std::make_unique<FileSink>(out);
  out_ = &out_file_->os;
}

void Command::SetErr(std::FILE* err) {
  err_file_ = std::make_unique<FileSink>(err);
  err_ = &err_file_->os;
}

void Command::PrintHelp() {
  Out() << HelpText();
  Out().flush();
}

std::ostream& Command::Out() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) return *c->out_;
  }
  // Built on first use rather than taken from <iostream>, whose eight
  // standard streams every start of the program would otherwise set up.
  static FileSink standard_out(stdout);
  return standard_out.os;
}

std::ostream& Command::Err() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) return *c->err_;
  }
  static FileSink standard_err(stderr);
  return standard_err.os;
}

ContextPtr Command::Context() const {
  // Execute stores the context on the root only, so a subcommand's action gets it from there.
  const Command* root = Root();
  return root->ctx_ ? root->ctx_ : Context::Background();
}

Command* Command::findSub(std::string_view name) const {
  for (const auto& c : commands_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

const FlagErrorFunc* Command::flagErrorFunc() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->flag_error_) return &c->flag_error_;
  }
  return nullptr;
}

void Command::ensureHelpFlag() {
  // Repeated calls add nothing, and a help flag that the command defines itself is kept.
  if (flags_.Lookup("help") != nullptr) return;
  // -h stays free for a flag of the command's own or an inherited one.
  char shorthand = ScopeOf(*this).Shorthand('h') == nullptr ? 'h' : 0;
  flags_.Bool(&help_, "help", shorthand, false, "help for " + Name());
}

bool Command::helpRequested() const {
  const Flag* f = LookupFlag("help");
  if (f == nullptr) return false;
  // A help flag of the command's own may hold another type, and is then no request for help. The
  // value counts, not the presence, so --help=false runs the command.
  const auto* value = std::get_if<bool*>(&f->target);
  return value != nullptr && **value;
}

void Command::InitDefaults() {
  Command* root = Root();
  // Comes before the walk, so that the added commands get their help flag too.
  root->addDefaultCommands();
  // A help flag is a command's own, never inherited, so the order in which
  // commands get theirs does not matter (Execute adds them lazily).
  std::vector<Command*> todo{root};
  while (!todo.empty()) {
    Command* c = todo.back();
    todo.pop_back();
    c->ensureHelpFlag();
    for (const auto& sub : c->commands_) todo.push_back(sub.get());
  }
}

void Command::addDefaultCommands() {
  Command* root = this;
  // A root without subcommands takes its words as arguments, so it gets no help or completion
  // command. Otherwise the lookups by name keep a command that is already there and stop a second
  // call from adding it twice.
  if (!root->commands_.empty()) {
    if (root->findSub("help") == nullptr) {
      auto help = std::make_unique<Command>(
          "help [command]", "Help about any command",
          "Help provides help for any command in the application.\nSimply type " + root->Name() +
              " help [path to command] for full details.");
      help->run = [](Command& c, const std::vector<std::string>& words) -> Result<void> {
        Command* top = c.Root();
        auto found = top->Find(words);
        // Fails for a first word that names nothing on a root without an argument check. In other
        // cases the words Find could not use are dropped, and the deepest command it reached shows
        // its page.
        if (!found.ok()) {
          std::string topic;
          for (const std::string& w : words) topic += (topic.empty() ? "`" : " `") + w + "`";
          c.Err() << "Unknown help topic [" << topic << "]\n" << top->UsageText();
          return {};
        }
        Command* target = found.value().first;
        target->ensureHelpFlag();
        c.Out() << target->HelpText();
        c.Out().flush();
        return {};
      };
      root->help_cmd_ = root->AddCommand(std::move(help));
    }
    if (root->findSub("completion") == nullptr) {
      root->AddCommand(NewCompletionCommand(root->Name()));
    }
    if (root->findSub(kCompleteCmdName) == nullptr) {
      root->AddCommand(NewCompleteRequestCommand(Descriptions::Include));
      root->AddCommand(NewCompleteRequestCommand(Descriptions::Omit));
    }
  }
}

Result<std::pair<Command*, std::vector<std::string>>> Command::Find(
    const std::vector<std::string>& words) {
  Command* c = this;
  std::vector<std::string> rest = words;
  while (true) {
    // The help flag decides whether "-h" takes the next word as its value.
    c->ensureHelpFlag();
    std::optional<size_t> word = FirstCommandWord(ScopeOf(*c), rest);
    if (!word) break;
    Command* sub = c->findSub(rest[*word]);
    if (sub == nullptr) break;
    // Only the command's name is removed, so flags given before it stay for the final command to
    // parse: {-o, json, monitor, assets, list} ends at list with {-o, json} when -o takes a value.
    rest.erase(rest.begin() + static_cast<long>(*word));
    c = sub;
  }
  // A root without an argument check of its own still rejects a word that
  // names no subcommand.
  if (!c->args && c->parent_ == nullptr && !c->commands_.empty()) {
    if (std::optional<size_t> word = FirstCommandWord(ScopeOf(*c), rest)) {
      return errs::Plain(fmt::format("unknown command {} for {}", util::Quote(rest[*word]),
                                     util::Quote(c->CommandPath())));
    }
  }
  return std::make_pair(c, std::move(rest));
}

Result<void> Command::execute(const std::vector<std::string>& words) {
  ensureHelpFlag();
  // Here -h is an ordinary word: no flag is read, and help is printed only when there is no
  // action.
  if (disable_flag_parsing) {
    if (args) {
      if (auto r = args(*this, words); !r.ok()) return r;
    }
    if (!run) {
      PrintHelp();
      return {};
    }
    return run(*this, words);
  }
  ParseOutcome parsed = ParseFlags(ScopeOf(*this), words);
  // A parse failure wins over a help request on the same command line, as it returns before the
  // help flag is looked at.
  if (parsed.error) {
    Error err = errs::Plain(*parsed.error);
    const FlagErrorFunc* hook = flagErrorFunc();
    return hook != nullptr ? (*hook)(*this, std::move(err)) : err;
  }
  // Help comes before the argument check, so a command that needs arguments can show its page
  // without them.
  if (helpRequested()) {
    PrintHelp();
    return {};
  }
  if (args) {
    if (auto r = args(*this, parsed.positional); !r.ok()) return r;
  }
  if (!run) {
    PrintHelp();
    return {};
  }
  return run(*this, parsed.positional);
}

Result<void> Command::Execute(ContextPtr ctx, std::vector<std::string> argv) {
  Command* root = Root();
  // A call on a subcommand still runs the whole tree, with argv read from the root.
  if (root != this) return root->Execute(std::move(ctx), std::move(argv));
  ctx_ = ctx ? std::move(ctx) : Context::Background();
  try {
    // Only the commands on the path get their help flag: the one that runs,
    // the ones Find passes and those whose help is printed.
    addDefaultCommands();
    auto found = Find(argv);
    // An unknown word at the root returns here without passing through the flag error hook.
    if (!found.ok()) return std::move(found).error();
    auto [cmd, rest] = std::move(found).value();
    return cmd->execute(rest);
  } catch (const std::exception& e) {
    // An exception from an action, a check or a hook becomes a plain error, so the caller has only
    // the Result to handle.
    return errs::Plain(std::string("internal error: ") + e.what());
  } catch (...) {
    return errs::Plain("internal error");
  }
}

}  // namespace drova::cli
