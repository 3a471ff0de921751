/*
 * Works out which flags a command accepts, parses arguments against them and renders their help
 * lines. ScopeOf collects pointers to the flags of a command and its parents into a FlagScope,
 * which the parsing functions then search. ParseFlags walks the arguments and stores values
 * straight into the variables bound to the flags. PendingValueFlag and FirstCommandWord read
 * arguments by similar rules but set nothing, so a change to how values are taken must be made in
 * both places. FlagUsages is independent of parsing and needs only a list of flags.
 */
#include "cli/scope.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/command.h"
#include "util/format.h"
#include "util/unicode.h"

namespace drova::cli {

namespace {

// A byte as a quoted character literal ('x', '\n', '\u0080'): what the
// messages show for a one-letter flag.
std::string quoteByte(unsigned char c) {
  std::string out = "'";
  char32_t r = c;
  // Tested before the printable case, because both characters are printable and would otherwise go
  // out without a backslash.
  if (r == '\'' || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
  } else if (util::IsPrint(r)) {
    util::AppendRune(out, r);
  } else {
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        out += (r < ' ' || r == 0x7F) ? fmt::format("\\x{:02x}", static_cast<unsigned>(r))
                                      : fmt::format("\\u{:04x}", static_cast<unsigned>(r));
    }
  }
  out.push_back('\'');
  return out;
}

std::optional<std::string> setFlag(Flag& f, std::string_view value) {
  std::optional<std::string> err = f.Set(value);
  if (!err) return std::nullopt;
  // Names both forms whichever one was typed: a bad value for -c reads as an error for "-c,
  // --count".
  std::string shown = f.shorthand != 0 ? fmt::format("-{}, --{}", f.shorthand, f.name)
                                       : fmt::format("--{}", f.name);
  return fmt::format("invalid argument {} for {} flag: {}", util::Quote(value),
                     util::Quote(shown), *err);
}

// next is the index of the first unread argument, shared with ParseFlags; it moves on when the
// flag takes its value from there.
std::optional<std::string> parseLong(const FlagScope& scope, const std::string& s,
                                     const std::vector<std::string>& args, size_t& next) {
  std::string_view name = std::string_view(s).substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') return "bad flag syntax: " + s;
  // Only the first = separates, so --items=a=b gives the value a=b, and --items= gives an empty
  // value instead of taking the next argument.
  size_t eq = name.find('=');
  std::string_view flag_name = name.substr(0, eq);
  Flag* f = scope.Lookup(flag_name);
  if (f == nullptr) return fmt::format("unknown flag: --{}", flag_name);
  std::string value;
  if (eq != std::string_view::npos) {
    value = std::string(name.substr(eq + 1));
  } else if (!f->TakesValue()) {
    // A bool flag never takes the following argument: in "--wide false" the word false becomes
    // positional. Turning it off needs --wide=false.
    value = "true";
  } else if (next < args.size()) {
    // Taken whatever it looks like, so in "--profile --wide" the text --wide is the profile and
    // not a flag.
    value = args[next++];
  } else {
    return "flag needs an argument: " + s;
  }
  return setFlag(*f, value);
}

std::optional<std::string> parseShort(const FlagScope& scope, const std::string& s,
                                      const std::vector<std::string>& args, size_t& next) {
  // Messages name the whole group as typed (-vZ), not only the letters left of it.
  const std::string_view group = std::string_view(s).substr(1);
  std::string_view shorthands = group;
  // Each pass handles one letter. In -vpdev, v is a bool and leaves pdev; p then takes the rest,
  // dev, as its value and ends the group.
  while (!shorthands.empty()) {
    char c = shorthands[0];
    std::string_view rest = shorthands.substr(1);
    Flag* f = scope.Shorthand(c);
    if (f == nullptr) {
      return fmt::format("unknown shorthand flag: {} in -{}",
                         quoteByte(static_cast<unsigned char>(c)), group);
    }
    std::string value;
    // Covers -p=dev and also bool flags such as -v=false; at least one character must follow the
    // =.
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = std::string(shorthands.substr(2));
      rest = {};
    } else if (!f->TakesValue()) {
      value = "true";
    } else if (shorthands.size() > 1) {
      value = std::string(shorthands.substr(1));
      rest = {};
    } else if (next < args.size()) {
      value = args[next++];
    } else {
      return fmt::format("flag needs an argument: {} in -{}",
                         quoteByte(static_cast<unsigned char>(c)), group);
    }
    // Letters before a failing one keep their effect: -vZ has already set v when Z is reported as
    // unknown.
    if (auto err = setFlag(*f, value)) return err;
    shorthands = rest;
  }
  return std::nullopt;
}

// Neither test matches "-" or "--", so callers have to deal with those two themselves.
bool isLongFlag(std::string_view s) { return s.size() > 2 && s[0] == '-' && s[1] == '-'; }
bool isShortFlag(std::string_view s) { return s.size() > 1 && s[0] == '-' && s[1] != '-'; }

}  // namespace

// Local flags are searched first, so a command's own definition wins over an inherited one.
Flag* FlagScope::Lookup(std::string_view name) const {
  for (Flag* f : local) {
    if (f->name == name) return f;
  }
  for (Flag* f : inherited) {
    if (f->name == name) return f;
  }
  return nullptr;
}

Flag* FlagScope::Shorthand(char c) const {
  // 0 marks a flag without a shorthand, so looking it up would match the first such flag.
  if (c == 0) return nullptr;
  for (Flag* f : local) {
    if (f->shorthand == c) return f;
  }
  for (Flag* f : inherited) {
    if (f->shorthand == c) return f;
  }
  return nullptr;
}

// The scope borrows the flags from the commands' sets, so it must not outlive them. ScopeOf fills
// it step by step and uses its Lookup to find names already taken, which makes the order of
// collection the order of precedence.
FlagScope ScopeOf(const Command& cmd) {
  FlagScope scope;
  auto add_local = [&scope](const FlagSet& set) {
    for (const auto& f : set.All()) {
      if (scope.Lookup(f->name) == nullptr) scope.local.push_back(f.get());
    }
  };
  add_local(cmd.Flags());
  add_local(cmd.PersistentFlags());
  // Goes from the nearest parent up to the root, so the closest definition of a name is the one
  // kept.
  for (const Command* p = cmd.Parent(); p != nullptr; p = p->Parent()) {
    for (const auto& f : p->PersistentFlags().All()) {
      // A skipped flag takes its shorthand with it: where a command defines its own --output
      // without a letter, the root's -o is not in scope.
      if (scope.Lookup(f->name) == nullptr) scope.inherited.push_back(f.get());
    }
  }
  return scope;
}

// Flags and positional arguments may be mixed in any order. Parsing stops at the first error, but
// flags set before it keep their new values and the positional arguments found so far stay in the
// result.
ParseOutcome ParseFlags(const FlagScope& scope, const std::vector<std::string>& args) {
  ParseOutcome out;
  size_t next = 0;
  while (next < args.size()) {
    const std::string& s = args[next++];
    // An empty argument and a lone "-" are positional, which also ensures that s[1] exists below.
    if (s.size() < 2 || s[0] != '-') {
      out.positional.push_back(s);
      continue;
    }
    if (s == "--") {
      // The "--" itself is dropped; everything after it is positional, even when it starts with a
      // dash.
      out.positional.insert(out.positional.end(), args.begin() + static_cast<long>(next),
                            args.end());
      break;
    }
    out.error = s[1] == '-' ? parseLong(scope, s, args, next) : parseShort(scope, s, args, next);
    if (out.error) break;
  }
  return out;
}

// Gives the flag that would take its value from the argument after arg, or nullptr when arg is
// complete, unknown or no flag.
Flag* PendingValueFlag(const FlagScope& scope, std::string_view arg) {
  if (isLongFlag(arg)) {
    if (arg.find('=') != std::string_view::npos) return nullptr;
    Flag* f = scope.Lookup(arg.substr(2));
    return (f != nullptr && f->TakesValue()) ? f : nullptr;
  }
  if (!isShortFlag(arg)) return nullptr;
  std::string_view letters = arg.substr(1);
  for (size_t j = 0; j < letters.size(); ++j) {
    Flag* f = scope.Shorthand(letters[j]);
    if (f == nullptr) return nullptr;
    if (j + 1 < letters.size() && letters[j + 1] == '=') return nullptr;
    if (!f->TakesValue()) continue;
    // The first letter that needs a value decides: -vp still waits for one, while -pdev already
    // carries it.
    return j + 1 == letters.size() ? f : nullptr;
  }
  return nullptr;
}

// Gives an index into args. With -p dev --wide monitor, -p skips dev, the bool --wide skips
// nothing, and the result is 3.
std::optional<size_t> FirstCommandWord(const FlagScope& scope,
                                       const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") return std::nullopt;
    if (isLongFlag(s)) {
      if (s.find('=') != std::string::npos) continue;
      Flag* f = scope.Lookup(std::string_view(s).substr(2));
      // An unknown flag without = is assumed to take a value, so the word after it is not mistaken
      // for a command.
      if (f == nullptr || f->TakesValue()) ++i;
      continue;
    }
    if (isShortFlag(s)) {
      // The same assumption for a single unknown letter; a longer group with an unknown letter
      // skips nothing.
      bool unknown_single = s.size() == 2 && scope.Shorthand(s[1]) == nullptr;
      if (unknown_single || PendingValueFlag(scope, s) != nullptr) ++i;
      continue;
    }
    if (s.empty() || s == "-") continue;
    return i;
  }
  return std::nullopt;
}

// The first backquoted part names the value and stays in the text without its quotes: "Force `it`"
// gives it and "Force it". Without a closed pair the type word is used, which is empty for a bool.
std::pair<std::string, std::string> UnquoteUsage(const Flag& f) {
  const std::string& usage = f.usage;
  size_t open = usage.find('`');
  if (open != std::string::npos) {
    size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      return {name, usage.substr(0, open) + name + usage.substr(close + 1)};
    }
  }
  return {f.TypeWord(), usage};
}

// Takes the list by value, so sorting it leaves the caller's order alone.
std::string FlagUsages(std::vector<Flag*> flags) {
  std::stable_sort(flags.begin(), flags.end(),
                   [](const Flag* a, const Flag* b) { return a->name < b->name; });
  struct Line {
    std::string left;
    std::string usage;
  };
  std::vector<Line> lines;
  size_t maxlen = 0;
  for (const Flag* f : flags) {
    // Skipped before measuring, so a hidden flag cannot widen the column.
    if (f->hidden) continue;
    Line line;
    line.left = f->shorthand != 0 ? fmt::format("  -{}, --{}", f->shorthand, f->name)
                                  : fmt::format("      --{}", f->name);
    auto [varname, usage] = UnquoteUsage(*f);
    if (!varname.empty()) line.left += " " + varname;
    // The extra 1 keeps the padding below at one space or more, so the subtraction there cannot
    // wrap around; the widest line gets three spaces before its usage text.
    maxlen = std::max(maxlen, line.left.size() + 1);
    line.usage = std::move(usage);
    if (!f->DefaultIsZero()) {
      line.usage += f->type == FlagType::String
                        ? fmt::format(" (default {})", util::Quote(f->def_value))
                        : fmt::format(" (default {})", f->def_value);
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  // A line break inside a usage text continues under the usage column.
  const std::string indent = "\n" + std::string(maxlen + 2, ' ');
  for (const Line& line : lines) {
    out += line.left;
    out += ' ';
    out.append(maxlen - line.left.size(), ' ');
    out += ' ';
    for (char c : line.usage) {
      if (c == '\n') {
        out += indent;
      } else {
        out.push_back(c);
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace drova::cli
