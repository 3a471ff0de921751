#pragma once

// An output stream that takes at most a fixed number of bytes and then fails,
// the way a full disk or a closed pipe fails a renderer: whatever a fuzzed
// template asks for, the output it can make is bounded.

#include <ostream>
#include <streambuf>
#include <string>

namespace drova::fuzz {

class CappedBuf : public std::streambuf {
 public:
  explicit CappedBuf(size_t cap) : cap_(cap) {}
  const std::string& text() const { return text_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (text_.size() + static_cast<size_t>(n) > cap_) return 0;
    text_.append(s, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (text_.size() >= cap_) return traits_type::eof();
    text_.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  size_t cap_;
  std::string text_;
};

class CappedStream : public std::ostream {
 public:
  explicit CappedStream(size_t cap) : std::ostream(nullptr), buf_(cap) { rdbuf(&buf_); }
  const std::string& text() const { return buf_.text(); }

 private:
  CappedBuf buf_;
};

}  // namespace drova::fuzz
