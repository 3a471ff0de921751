// The RE2 adapter: no RE2 type leaves this file.

#include "stat/pattern.h"

#include <re2/re2.h>

namespace drova::stat {

// Keeps the compiled expression together with whether it has a group, so Find need not ask again
// on each call.
struct Pattern::Impl {
  explicit Impl(std::string_view expr, const RE2::Options& opts) : re(re2::StringPiece(expr.data(), expr.size()), opts) {}
  RE2 re;
  bool has_group = false;
};

Pattern::Pattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
// Defaulted here, where Impl is complete, because destroying the unique_ptr needs its full type.
Pattern::~Pattern() = default;

Result<Pattern> Pattern::Compile(std::string_view expr) {
  RE2::Options opts;
  opts.set_log_errors(false);  // the failure is returned, never printed
  opts.set_longest_match(false);
  auto impl = std::make_unique<Impl>(expr, opts);
  if (!impl->re.ok()) return errs::Plain(impl->re.error());
  impl->has_group = impl->re.NumberOfCapturingGroups() > 0;
  return Pattern(std::move(impl));
}

bool Pattern::Find(std::string_view text, std::string_view& out) const {
  re2::StringPiece groups[2];
  // Group 1 is requested only if it exists. With "host([0-9])" on "host12", n is 2 and groups[1]
  // is "1"; without the parentheses n is 1 and groups[0] is "host1".
  const int n = impl_->has_group ? 2 : 1;
  if (!impl_->re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, groups, n)) {
    return false;
  }
  const re2::StringPiece& g = groups[n - 1];
  out = g.data() == nullptr ? std::string_view() : std::string_view(g.data(), g.size());
  return true;
}

}  // namespace drova::stat
