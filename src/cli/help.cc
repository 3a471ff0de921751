// Help pages: the layout users know from cobra-based tools, reproduced byte for
// byte (section order, blank lines, padding of command names and flag lines).

#include <algorithm>

#include "cli/command.h"
#include "cli/completion.h"
#include "cli/scope.h"
#include "util/text.h"

namespace drova::cli {

namespace {

// Command names in help are padded to at least this many columns.
constexpr size_t kMinNamePadding = 11;

// The command's name without a copy: the first word of its use line.
std::string_view nameOf(const Command& c) {
  std::string_view use = c.use;
  return use.substr(0, use.find_first_of(" \t\n"));
}

std::vector<Command*> sortedCommands(const Command& c) {
  std::vector<Command*> out;
  out.reserve(c.Commands().size());
  for (const auto& sub : c.Commands()) out.push_back(sub.get());
  std::stable_sort(out.begin(), out.end(),
                   [](const Command* a, const Command* b) { return nameOf(*a) < nameOf(*b); });
  return out;
}

bool isCompleteRequest(const Command& c) {
  std::string_view name = nameOf(c);
  return name == kCompleteCmdName || name == kCompleteNoDescCmdName;
}

bool anyVisible(const std::vector<Flag*>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const Flag* f) { return !f->hidden; });
}

}  // namespace

bool Command::IsAvailableCommand() const {
  if (hidden) return false;
  if (parent_ != nullptr && parent_->help_cmd_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(commands_.begin(), commands_.end(),
                     [](const auto& sub) { return sub->IsAvailableCommand(); });
}

bool Command::isAdditionalHelpTopic() const {
  if (Runnable() || hidden) return false;
  return std::all_of(commands_.begin(), commands_.end(),
                     [](const auto& sub) { return sub->isAdditionalHelpTopic(); });
}

// The width of the name column in the parent's list: the longest name among
// the parent's subcommands (hidden ones too, but not the completion hook),
// at least kMinNamePadding.
size_t Command::namePadding() const {
  size_t width = kMinNamePadding;
  if (parent_ == nullptr) return width;
  for (const auto& sib : parent_->commands_) {
    if (!isCompleteRequest(*sib)) width = std::max(width, nameOf(*sib).size());
  }
  return width;
}

size_t Command::commandPathPadding() const {
  size_t width = kMinNamePadding;
  if (parent_ == nullptr) return width;
  for (const auto& sib : parent_->commands_) {
    if (!isCompleteRequest(*sib)) width = std::max(width, sib->CommandPath().size());
  }
  return width;
}

std::string Command::HelpText() {
  Root()->addDefaultCommands();
  ensureHelpFlag();
  std::string out;
  const std::string& text = long_help.empty() ? short_help : long_help;
  if (!text.empty()) {
    out += util::TrimRightSpace(text);
    out += "\n\n";
  }
  if (Runnable() || !commands_.empty()) out += UsageText();
  return out;
}

std::string Command::UsageText() {
  Root()->addDefaultCommands();
  ensureHelpFlag();
  const bool subs = HasAvailableSubCommands();
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  if (subs) out += "\n  " + CommandPath() + " [command]";
  const std::vector<Command*> sorted = sortedCommands(*this);
  if (subs) {
    out += "\n\nAvailable Commands:";
    // Siblings share the width of the name column.
    const size_t width = sorted.front()->namePadding();
    for (const Command* sub : sorted) {
      if (!sub->IsAvailableCommand() && nameOf(*sub) != "help") continue;
      out += "\n  " + util::PadRight(sub->Name(), width) + " " + sub->short_help;
    }
  }
  FlagScope scope = ScopeOf(*this);
  if (anyVisible(scope.local)) {
    out += "\n\nFlags:\n";
    out += util::TrimRightSpace(FlagUsages(scope.local));
  }
  if (anyVisible(scope.inherited)) {
    out += "\n\nGlobal Flags:\n";
    out += util::TrimRightSpace(FlagUsages(scope.inherited));
  }
  bool topics = std::any_of(sorted.begin(), sorted.end(),
                            [](const Command* sub) { return sub->isAdditionalHelpTopic(); });
  if (topics) {
    out += "\n\nAdditional help topics:";
    for (const Command* sub : sorted) {
      if (!sub->isAdditionalHelpTopic()) continue;
      out +=
          "\n  " + util::PadRight(sub->CommandPath(), sub->commandPathPadding()) + " " + sub->short_help;
    }
  }
  if (subs) {
    out +=
        "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  out += "\n";
  return out;
}

}  // namespace drova::cli
