// The completion scripts and the `completion` command that prints them. Each
// script asks the program itself for candidates (see completion.h), so the
// scripts stay the same whatever the command tree holds.

#include <fmt/format.h>

#include <ostream>

#include "cli/command.h"
#include "cli/completion.h"

namespace drova::cli {

namespace {

// A shell function name made from the program name.
std::string identifier(std::string_view name) {
  // Maps byte by byte: each byte outside ASCII letters, digits and the underscore becomes an
  // underscore, so "my-app" gives "my_app" and a two-byte UTF-8 letter gives two underscores. A
  // leading digit is kept, because the templates put the result after an underscore.
  std::string out;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out.push_back(ok ? c : '_');
  }
  return out;
}

// Chooses the command that the finished script will call back, so whether descriptions appear is
// settled when the script is printed. The templates accept lines with or without a tab-separated
// description.
std::string_view requestName(Descriptions d) {
  return d == Descriptions::Include ? kCompleteCmdName : kCompleteNoDescCmdName;
}

// All four templates go through fmt: {name}, {fn} and {request} are replaced, and a literal brace
// must be doubled. Each script expects candidates line by line, then ":N" as the last line. Here
// bit 1 of N stops completion, bit 2 suppresses the space after a word and bit 4 turns off the
// file name fallback. Text after the cursor is cut off first. With "--output=js" and "=" as a word
// break, keep becomes 9, so the candidate "--output=json" is offered as "json". Descriptions are
// cut at the tab.
constexpr std::string_view kBash = R"SH(# bash completion for {name}                              -*- shell-script -*-
#
# Load it with:  source <({name} completion bash)

__{fn}_complete() {{
    local line="${{COMP_LINE:0:COMP_POINT}}"
    local -a words=()
    read -r -a words <<< "$line"
    # A blank before the cursor starts a new, empty word.
    if [[ -z $line || $line == *[[:space:]] ]]; then
        words+=("")
    fi
    (( ${{#words[@]}} >= 2 )) || return 0
    local cur="${{words[${{#words[@]}}-1]}}"

    local out ln
    out=$("${{words[0]}}" {request} "${{words[@]:1}}" 2>/dev/null)
    local -a lines=()
    while IFS= read -r ln; do
        lines+=("$ln")
    done <<< "$out"

    local directive=0
    if [[ ${{lines[${{#lines[@]}}-1]}} =~ ^:([0-9]+)$ ]]; then
        directive="${{BASH_REMATCH[1]}}"
        unset 'lines[${{#lines[@]}}-1]'
    fi
    if (( directive & 1 )); then
        return 0
    fi
    if (( directive & 2 )); then
        compopt -o nospace 2>/dev/null
    fi
    if (( directive & 4 )); then
        compopt +o default 2>/dev/null
    fi

    # Readline replaces only the part of the word after its last word-break
    # character (in --output=js just "js"), so each reply drops what precedes.
    local keep=0 i
    for (( i = 0; i < ${{#cur}}; i++ )); do
        if [[ $COMP_WORDBREAKS == *"${{cur:i:1}}"* ]]; then
            keep=$(( i + 1 ))
        fi
    done

    COMPREPLY=()
    for ln in "${{lines[@]}}"; do
        ln="${{ln%%$'\t'*}}"
        if [[ -n $ln ]]; then
            COMPREPLY+=("${{ln:keep}}")
        fi
    done
    return 0
}}

complete -o default -F __{fn}_complete {name}
)SH";

// The @ flag keeps empty elements, so a new, empty word still reaches the program, and Q removes
// one level of shell quoting. _describe splits an entry at its first unescaped colon, so colons in
// the value must be escaped before the description is joined: "a:b", a tab and "Text" become
// "a\:b:Text". Without candidates the function falls back to _files, unless bit 4 is set.
constexpr std::string_view kZsh = R"SH(#compdef {name}
compdef _{fn} {name}

# zsh completion for {name}
#
# Load it with:  source <({name} completion zsh)

_{fn}() {{
    local -a request lines comps
    local out line value directive=0
    request=("${{(@Q)words[2,CURRENT]}}")
    out="$("${{(Q)words[1]}}" {request} "${{request[@]}}" 2>/dev/null)"
    lines=("${{(@f)out}}")
    if [[ ${{lines[-1]}} == :<-> ]]; then
        directive=${{lines[-1]#:}}
        lines=("${{(@)lines[1,-2]}}")
    fi
    if (( directive & 1 )); then
        return 1
    fi
    for line in "${{lines[@]}}"; do
        [[ -z $line ]] && continue
        value=${{line%%$'\t'*}}
        value=${{value//:/\\:}}
        if [[ $line == *$'\t'* ]]; then
            comps+=("$value:${{line#*$'\t'}}")
        else
            comps+=("$value")
        fi
    done
    if (( ${{#comps}} == 0 )); then
        if (( directive & 4 )); then
            return 1
        fi
        _files
        return
    fi
    if (( directive & 2 )); then
        _describe -t values 'completions' comps -S ''
    else
        _describe -t values 'completions' comps
    fi
}}

# Loaded from fpath, this file is the body of _{fn}: define it, then run it.
if [[ ${{funcstack[1]}} == _{fn} ]]; then
    _{fn} "$@"
fi
)SH";

// The quotes around $current make sure that an empty word is still sent as an argument. Lines are
// printed with their tab, since fish itself splits candidate and description there. Only bits 1
// and 4 are read. The registration uses -f, which turns off fish's own file names, so
// __fish_complete_path has to supply them when there are no candidates and bit 4 is clear. Erasing
// earlier completions first keeps a second load from adding duplicates.
constexpr std::string_view kFish = R"SH(# fish completion for {name}
#
# Load it with:  {name} completion fish | source

function __{fn}_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l prog $tokens[1]
    set -e tokens[1]
    set -l out ($prog {request} $tokens "$current" 2>/dev/null)
    set -l directive 0
    if test (count $out) -gt 0; and string match -qr '^:[0-9]+$' -- $out[-1]
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end
    if test (math "bitand($directive, 1)") -ne 0
        return
    end
    if test (count $out) -eq 0
        if test (math "bitand($directive, 4)") -eq 0
            __fish_complete_path "$current"
        end
        return
    end
    printf '%s\n' $out
end

complete -c {name} -e
complete -c {name} -f -a '(__{fn}_complete)'
)SH";

// The cursor position counts from the start of the input, so the command's own offset is
// subtracted before the line is cut. Removing the directive needs the count check: with one line
// the range would be 0..-1, which selects that line again instead of nothing. Values with blanks,
// quotes, backticks or dollar signs are inserted in single quotes with inner ones doubled, so it's
// becomes 'it''s'. The tooltip falls back to the value because CompletionResult rejects an empty
// one. Only bits 1 and 4 are read.
constexpr std::string_view kPowerShell = R"SH(# powershell completion for {name}
#
# Load it with:  {name} completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName '{name}' -ScriptBlock {{
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the cursor; a blank before it starts a new, empty word.
    $line = $CommandAst.Extent.Text
    $upto = $CursorPosition - $CommandAst.Extent.StartOffset
    if ($upto -lt $line.Length) {{ $line = $line.Substring(0, $upto) }}
    elseif ($upto -gt $line.Length) {{ $line += ' ' }}
    $words = @($line -split '\s+' | Where-Object {{ $_ -ne '' }})
    if ($line -match '\s$') {{ $words += '' }}
    if ($words.Count -lt 2) {{ return }}
    $program = $words[0]
    $request = @($words[1..($words.Count - 1)])
    # Before 7.3 PowerShell drops an empty argument to a native program unless
    # it is written as a pair of double quotes.
    if ($request[-1] -eq '' -and $PSVersionTable.PSVersion -lt [version]'7.3') {{
        $request[-1] = '""'
    }}
    $out = @(& $program {request} @request 2>$null)
    if ($out.Count -eq 0) {{ return }}
    $directive = 0
    if ($out[-1] -match '^:(\d+)$') {{
        $directive = [int]$Matches[1]
        if ($out.Count -gt 1) {{ $out = $out[0..($out.Count - 2)] }} else {{ $out = @() }}
    }}
    if ($directive -band 1) {{ return }}
    $results = @(foreach ($entry in $out) {{
        $parts = $entry -split "`t", 2
        $value = $parts[0]
        if ($value -eq '') {{ continue }}
        $tip = if ($parts.Count -gt 1 -and $parts[1] -ne '') {{ $parts[1] }} else {{ $value }}
        $text = if ($value -match '[\s''"`$]') {{ "'" + $value.Replace("'", "''") + "'" }} else {{ $value }}
        [System.Management.Automation.CompletionResult]::new($text, $value, 'ParameterValue', $tip)
    }})
    if ($results.Count -eq 0 -and ($directive -band 4)) {{
        # Nothing at all would make PowerShell offer file names instead.
        return ''
    }}
    $results
}}
)SH";

// The template arrives as a parameter, so fmt::runtime is needed and a stray brace shows up only
// as a fmt::format_error when the script is rendered. The name is inserted unchanged where the
// shell matches the command, and in its identifier form inside function names: "my-app" is
// registered with "__my_app_complete" in bash.
std::string render(std::string_view tmpl, std::string_view name, Descriptions d) {
  return fmt::format(fmt::runtime(tmpl), fmt::arg("name", name), fmt::arg("fn", identifier(name)),
                     fmt::arg("request", requestName(d)));
}

using ScriptFunc = std::string (*)(std::string_view, Descriptions);

// Builds one shell's subcommand; the shells differ only in name, help text and the function that
// renders the script.
std::unique_ptr<Command> shellCommand(std::string_view shell, std::string long_text,
                                      ScriptFunc script) {
  auto cmd = std::make_unique<Command>(
      std::string(shell), fmt::format("Generate the autocompletion script for {}", shell),
      std::move(long_text));
  cmd->args = NoArgs();
  // The flag is bound to a raw pointer, so the bool must outlive this function. The run closure
  // holds a share of it, which keeps it alive as long as the closure exists.
  auto no_desc = std::make_shared<bool>(false);
  cmd->Flags().Bool(no_desc.get(), "no-descriptions", 0, false, "disable completion descriptions");
  cmd->run = [script, no_desc](Command& c, const std::vector<std::string>&) -> Result<void> {
    // The name is taken from the root command at run time, not from the root_name used in the help
    // texts, so the two should agree. The flag is read here, after parsing has stored its value.
    c.Out() << script(c.Root()->Name(), *no_desc ? Descriptions::Omit : Descriptions::Include);
    c.Out().flush();
    return {};
  };
  return cmd;
}

}  // namespace

// This and the next three functions share the ScriptFunc signature, so shellCommand can take them
// as plain function pointers.
std::string BashCompletionScript(std::string_view name, Descriptions d) {
  return render(kBash, name, d);
}

std::string ZshCompletionScript(std::string_view name, Descriptions d) {
  return render(kZsh, name, d);
}

std::string FishCompletionScript(std::string_view name, Descriptions d) {
  return render(kFish, name, d);
}

std::string PowerShellCompletionScript(std::string_view name, Descriptions d) {
  return render(kPowerShell, name, d);
}

// Builds the parent command and hands it to the caller with the four shell subcommands attached;
// root_name goes only into the help texts.
std::unique_ptr<Command> NewCompletionCommand(std::string_view root_name) {
  auto cmd = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      fmt::format("Generate the autocompletion script for {} for the specified shell.\n"
                  "See each sub-command's help for details on how to use the generated "
                  "script.\n",
                  root_name));
  cmd->args = NoArgs();

  // Held in a variable, unlike the other shells, because one more field has to be set before the
  // command is handed over.
  auto bash = shellCommand("bash",
                           fmt::format(R"(Generate the autocompletion script for the bash shell.

This script depends on the 'bash-completion' package.
If it is not installed already, you can install it via your OS's package manager.

To load completions in your current shell session:

	source <({0} completion bash)

To load completions for every new session, execute once:

#### Linux:

	{0} completion bash > /etc/bash_completion.d/{0}

#### macOS:

	{0} completion bash > $(brew --prefix)/etc/bash_completion.d/{0}

You will need to start a new shell for this setup to take effect.
)",
                                       root_name),
                           BashCompletionScript);
  // Must come before the move below, which leaves bash null.
  bash->disable_flags_in_use_line = true;
  cmd->AddCommand(std::move(bash));

  // This help text is a fmt format string too, so the braces around fpath are doubled to print as
  // "${fpath[1]}".
  cmd->AddCommand(shellCommand("zsh",
                               fmt::format(R"(Generate the autocompletion script for the zsh shell.

If shell completion is not already enabled in your environment you will need
to enable it.  You can execute the following once:

	echo "autoload -U compinit; compinit" >> ~/.zshrc

To load completions in your current shell session:

	source <({0} completion zsh)

To load completions for every new session, execute once:

#### Linux:

	{0} completion zsh > "${{fpath[1]}}/_{0}"

#### macOS:

	{0} completion zsh > $(brew --prefix)/share/zsh/site-functions/_{0}

You will need to start a new shell for this setup to take effect.
)",
                                           root_name),
                               ZshCompletionScript));

  // The file is named after the program because fish loads completions on demand by command name.
  cmd->AddCommand(shellCommand("fish",
                               fmt::format(R"(Generate the autocompletion script for the fish shell.

To load completions in your current shell session:

	{0} completion fish | source

To load completions for every new session, execute once:

	{0} completion fish > ~/.config/fish/completions/{0}.fish

You will need to start a new shell for this setup to take effect.
)",
                                           root_name),
                               FishCompletionScript));

  // Out-String joins the output into one string; without it Invoke-Expression would get the script
  // line by line and fail on blocks that span lines.
  cmd->AddCommand(shellCommand("powershell",
                               fmt::format(R"(Generate the autocompletion script for powershell.

To load completions in your current shell session:

	{0} completion powershell | Out-String | Invoke-Expression

To load completions for every new session, add the output of the above command
to your powershell profile.
)",
                                           root_name),
                               PowerShellCompletionScript));
  return cmd;
}

}  // namespace drova::cli
