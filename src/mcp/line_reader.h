#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"

// Reading the tool server's requests: one line at a time from a stream, with a
// buffer that starts small and grows up to a ceiling, so a single huge line
// cannot take unbounded memory.
namespace drova::mcp {

inline constexpr size_t kInitialLineBuffer = 64 * 1024;      // 65,536 bytes
inline constexpr size_t kMaxLineLength = 8 * 1024 * 1024;    // 8,388,608 bytes

// LineReader splits a stream into lines. A line ends at a line feed; a
// carriage return right before it belongs to the ending, and so does one at
// the very end of the input. The last line needs no line feed.
//
// Only what is already available is taken from the stream, so a line is
// handed out as soon as its line feed has arrived: a peer that waits for the
// answer before it writes the next line never deadlocks the reader.
class LineReader {
 public:
  explicit LineReader(std::istream& in, size_t initial = kInitialLineBuffer,
                      size_t max = kMaxLineLength);

  // Next gives the next line without its ending, valid until the next call;
  // nothing at the end of the input. A line longer than the ceiling (its line
  // feed not counted) fails with "read request: line longer than N bytes";
  // a failing stream with "read request: " and the stream's failure.
  Result<std::optional<std::string_view>> Next();

 private:
  // fill appends what the stream has to the buffer, waiting for at least one
  // byte; false at the end of the input.
  Result<bool> fill();

  std::istream& in_;
  size_t max_;
  std::vector<char> buf_;
  size_t begin_ = 0;    // start of the unread bytes
  size_t end_ = 0;      // end of the unread bytes
  size_t scanned_ = 0;  // bytes after begin_ already known to hold no line feed
  bool eof_ = false;
};

// FdInput is an input stream over a file descriptor (standard input for the
// server). Each refill is one read of what the descriptor has, up to the
// buffer size; interrupted reads are repeated. The descriptor is not closed.
class FdInput : public std::istream {
 public:
  explicit FdInput(int fd, size_t buffer = kInitialLineBuffer);
  ~FdInput() override;

  // The system's text for the read failure that set the bad bit, or "".
  const std::string& failure() const { return buf_.failure; }

 private:
  class Buf : public std::streambuf {
   public:
    Buf(int fd, size_t size);
    std::string failure;

   protected:
    int_type underflow() override;

   private:
    int fd_;
    std::vector<char> buf_;
  };
  Buf buf_;
};

}  // namespace drova::mcp
