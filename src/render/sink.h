#pragma once

// Sink is the buffered output of one rendering: text is gathered in memory
// and handed to the output stream in large pieces. The first failed write is
// kept; later writes are dropped, so a renderer can write on and ask once, at
// the end or between rows, whether the output is still good.

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "errs/result.h"

namespace drova::render {

class Sink {
 public:
  static constexpr size_t kFlushAt = 64 * 1024;

  explicit Sink(std::ostream& out) : out_(out) { buf_.reserve(kFlushAt + kFlushAt / 4); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void Write(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= kFlushAt) drain();
  }
  void Put(char c) {
    buf_.push_back(c);
    if (buf_.size() >= kFlushAt) drain();
  }

  // The buffer itself, for appending text in place; call Commit afterwards.
  std::string& buffer() { return buf_; }
  void Commit() {
    if (buf_.size() >= kFlushAt) drain();
  }

  bool failed() const { return err_.has_value(); }

  // Flush hands everything buffered to the stream and flushes it; the result
  // is the first write failure of this sink, if any.
  Result<void> Flush();

  // The first write failure so far, if any, without flushing.
  Result<void> Status() const;

 private:
  void drain();

  std::ostream& out_;
  std::string buf_;
  std::optional<Error> err_;
};

}  // namespace drova::render
