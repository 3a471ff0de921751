#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace drova::cli {

enum class FlagType { String, Int, Bool, StringList };

// Flag is one command-line option bound to a variable of the caller. The
// variable is set to the default when the flag is defined and overwritten by
// each value given on the command line.
struct Flag {
  std::string name;
  char shorthand = 0;  // the one-letter form, 0 when there is none
  std::string usage;
  std::string def_value;  // the default as text: "50", "4", "true", "[a,b]"
  FlagType type = FlagType::String;
  bool hidden = false;   // accepted, but left out of help pages and completion
  bool changed = false;  // given on the command line
  // Values offered by shell completion for this flag (an enumeration).
  std::vector<std::string> completions;
  std::variant<std::string*, int64_t*, bool*, std::vector<std::string>*> target;

  // Set converts `value` and stores it, and marks the flag changed. A list
  // flag splits the value like one CSV record; the first value given replaces
  // the default, later ones are appended. On failure the variable is left as
  // it was and the conversion error comes back, e.g.
  // `strconv.ParseInt: parsing "x": invalid syntax`.
  std::optional<std::string> Set(std::string_view value);

  // Whether the flag needs a value; a bool flag alone means true.
  bool TakesValue() const { return type != FlagType::Bool; }
  // The value type shown in help: "string", "int", "strings", "" for a bool.
  std::string TypeWord() const;
  // Whether the default is the zero value of its type (not shown in help).
  bool DefaultIsZero() const;
};

// FlagSet holds the flags one command defines (its local or its persistent
// ones), in the order of definition. A definition whose name is already taken
// in the set is ignored and gives nullptr; a shorthand that is already taken,
// or is not an ASCII letter or digit, is dropped.
class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  Flag* String(std::string* p, std::string_view name, char shorthand, std::string_view def,
               std::string_view usage);
  Flag* Int(int64_t* p, std::string_view name, char shorthand, int64_t def,
            std::string_view usage);
  Flag* Bool(bool* p, std::string_view name, char shorthand, bool def, std::string_view usage);
  Flag* StringList(std::vector<std::string>* p, std::string_view name, char shorthand,
                   std::vector<std::string> def, std::string_view usage);

  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(char c) const;
  // Whether the named flag of this set was given on the command line.
  bool Changed(std::string_view name) const;
  // Attaches the values shell completion offers for the named flag.
  bool SetCompletions(std::string_view name, std::vector<std::string> values);
  bool MarkHidden(std::string_view name);

  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }

 private:
  Flag* add(std::unique_ptr<Flag> f);

  std::vector<std::unique_ptr<Flag>> flags_;
};

// The conversions behind the flag types, with the error texts of their Go
// counterparts (strconv.ParseInt(s, 0, 64), strconv.ParseBool, one record of
// encoding/csv); exposed for tests and for callers that parse the same way.
std::optional<std::string> ParseInt(std::string_view s, int64_t* out);
std::optional<std::string> ParseBool(std::string_view s, bool* out);
std::optional<std::string> ReadCSVRecord(std::string_view s, std::vector<std::string>* out);
// The fields as one CSV record (quoted where needed), without a line end.
std::string WriteCSVRecord(const std::vector<std::string>& fields);

}  // namespace drova::cli
