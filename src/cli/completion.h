#pragma once

// Shell completion. The scripts that `completion bash|zsh|fish|powershell`
// print call back into the program as
//   <program> __complete <words after the program name...> <word being completed>
// (the last argument is empty when the cursor follows a blank). The program
// prints one candidate per line, optionally followed by a tab and a
// description, then a line ":<directive>", and the script turns that into its
// shell's completion replies. `__completeNoDesc` prints no descriptions.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace drova::cli {

class Command;

// Bits of the final directive line.
enum CompletionDirective : int {
  kCompDefault = 0,     // the shell may fall back to file names
  kCompError = 1,       // no completion is possible
  kCompNoSpace = 2,     // no blank after the completed word
  kCompNoFileComp = 4,  // do not fall back to file names
};

struct CompletionCandidate {
  std::string value;
  std::string description;
};

struct Completions {
  std::vector<CompletionCandidate> candidates;
  int directive = kCompDefault;
};

// The candidates for the last of `args` (the words after the program name, the
// last one being completed) on the tree of `root`: flag names when it begins
// with "-", the values attached to a flag after "--flag=" or after a flag that
// takes a value, else the names of subcommands. Only candidates that begin with
// the word are returned; a value completed after "--flag=" comes back whole
// ("--output=json").
Completions Complete(Command& root, std::vector<std::string> args);

// Whether candidates carry their descriptions (the --no-descriptions flag of
// the completion commands omits them).
enum class Descriptions { Include, Omit };

// The completion scripts for the program `name`; with Descriptions::Omit they
// call __completeNoDesc.
std::string BashCompletionScript(std::string_view name, Descriptions d);
std::string ZshCompletionScript(std::string_view name, Descriptions d);
std::string FishCompletionScript(std::string_view name, Descriptions d);
std::string PowerShellCompletionScript(std::string_view name, Descriptions d);

// The `completion` command with its four shell subcommands, and the hidden
// command the scripts call; both for the root named `root_name`.
std::unique_ptr<Command> NewCompletionCommand(std::string_view root_name);
std::unique_ptr<Command> NewCompleteRequestCommand(Descriptions d);

// The hidden commands' names.
inline constexpr std::string_view kCompleteCmdName = "__complete";
inline constexpr std::string_view kCompleteNoDescCmdName = "__completeNoDesc";

}  // namespace drova::cli
