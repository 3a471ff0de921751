#pragma once

// A compiled regular expression for `Extract`: RE2 syntax, UTF-8, leftmost-
// first matching (the first alternative that matches wins).

#include <memory>
#include <string>
#include <string_view>

#include "errs/result.h"

namespace drova::stat {

class Pattern {
 public:
  // Compile fails with the compiler's message as a plain error.
  static Result<Pattern> Compile(std::string_view expr);

  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  ~Pattern();

  // Find searches `text` for the leftmost match and gives, through `out`,
  // the text of capture group 1 when the pattern has a group (empty when the
  // group took no part), else the whole match. False when nothing matches.
  // Safe to call from several threads at once.
  bool Find(std::string_view text, std::string_view& out) const;

 private:
  struct Impl;
  explicit Pattern(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace drova::stat
