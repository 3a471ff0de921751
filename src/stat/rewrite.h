#pragma once

// Private to the stat folder: writing a record again from its own text.
// Filter and Extract write every record they keep as canonical JSON; a record
// whose text is plain (strings without escapes, integers of up to 15 digits,
// valid UTF-8, shallow nesting) needs no decoding for that: its strings are
// copied as they stand, its members sorted by name, and only numbers with a
// fraction or an exponent are read and written again. Anything else (an
// escape, a -0, bytes that are not UTF-8, text that is not JSON) is left to
// the caller, which decodes the record and writes it with WriteRecord: the
// two give the same bytes for every record the rewriter takes.

#include <cstddef>
#include <string_view>

#include "stat/outbuf.h"
#include "stat/walk.h"

namespace drova::stat {
class Pattern;
}

namespace drova::stat::detail {

// The readable bytes that must follow the text given to Rewriter::write.
inline constexpr size_t kRewritePadding = 16;

// What a record's text shows of the value at a path without decoding it.
enum class TextAt {
  kNothing,  // no value at the path
  kText,     // a value whose key text is at hand
  kUnsure,   // the record must be decoded to know
};

// The key text of the value at `path` in the text of a record, following the
// first member of each name on the way: a string without escapes, a boolean
// or null gives kText (null's key text is empty). The text is not checked as a
// whole, and a later member of the same name would take the place of the one
// found: the answer holds only for a record that Rewriter::write then takes
// and reports without duplicate names. Reads up to kRewritePadding bytes past
// the text.
TextAt PeekKeyText(std::string_view text, const Path& path, std::string_view& key);

class Rewriter {
 public:
  // Each record as it is, a null record as `null_as` ("null" or "{}").
  explicit Rewriter(std::string_view null_as) : null_as_(null_as) {}
  // As Extract writes them: where `pattern` finds something in the key text
  // of the value at `path`, the top-level member `name` set to it.
  Rewriter(std::string_view null_as, const Path* path, const Pattern* pattern, std::string_view name)
      : null_as_(null_as), path_(path), pattern_(pattern), name_(name) {}

  // Appends the record at `text` as one line, as WriteRecord writes it from
  // the decoded record, and gives true; or gives false with `out` as it was,
  // when the record must be decoded instead. Safe on any text (which must be
  // followed by kRewritePadding readable bytes) and from several threads.
  // With `duplicates`, sets it when an object of the record has two members
  // of one name (of which only the last is written).
  bool write(std::string_view text, OutBuf& out, bool* duplicates = nullptr) const;

 private:
  std::string_view null_as_;
  const Path* path_ = nullptr;
  const Pattern* pattern_ = nullptr;
  std::string_view name_;
};

}  // namespace drova::stat::detail
