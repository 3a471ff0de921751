#include "mcp/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace drova::mcp {

LineReader::LineReader(std::istream& in, size_t initial, size_t max)
    : in_(in), max_(max), buf_(initial > 0 ? initial : 1) {}

Result<bool> LineReader::fill() {
  if (eof_) return false;
  // peek waits for at least one byte; readsome then takes only what is
  // already buffered, so nothing blocks past the end of a line.
  if (in_.peek() == std::istream::traits_type::eof()) {
    if (in_.bad()) {
      std::string why = "input stream failed";
      if (const auto* fd = dynamic_cast<const FdInput*>(&in_); fd && !fd->failure().empty()) {
        why = fd->failure();
      }
      return errs::Plain("read request: " + why);
    }
    eof_ = true;
    return false;
  }
  if (begin_ > 0 && (end_ == buf_.size() || begin_ > buf_.size() / 2)) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buf_.size()) {
    // One byte past the ceiling is room enough to see that a line is too long.
    size_t grown = std::min(buf_.size() * 2, max_ + 1);
    if (grown <= buf_.size()) grown = buf_.size() + 1;
    buf_.resize(grown);
  }
  std::streamsize got = in_.readsome(buf_.data() + end_, static_cast<std::streamsize>(buf_.size() - end_));
  if (got <= 0) {
    // peek saw a byte that readsome would not hand over: take it singly.
    int c = in_.get();
    if (c == std::istream::traits_type::eof()) return fill();
    buf_[end_] = static_cast<char>(c);
    got = 1;
  }
  end_ += static_cast<size_t>(got);
  return true;
}

Result<std::optional<std::string_view>> LineReader::Next() {
  for (;;) {
    const char* start = buf_.data() + begin_;
    size_t avail = end_ - begin_;
    const void* nl = scanned_ < avail ? std::memchr(start + scanned_, '\n', avail - scanned_) : nullptr;
    if (nl) {
      size_t len = static_cast<size_t>(static_cast<const char*>(nl) - start);
      if (len > max_) break;
      begin_ += len + 1;
      scanned_ = 0;
      if (len > 0 && start[len - 1] == '\r') --len;
      return std::optional<std::string_view>(std::string_view(start, len));
    }
    scanned_ = avail;
    if (avail > max_) break;
    Result<bool> more = fill();
    if (!more.ok()) return std::move(more).error();
    if (!*more) {
      if (avail == 0) return std::optional<std::string_view>();
      std::string_view last(buf_.data() + begin_, avail);
      begin_ = end_;
      scanned_ = 0;
      if (last.back() == '\r') last.remove_suffix(1);
      return std::optional<std::string_view>(last);
    }
  }
  return errs::Plain(fmt::format("read request: line longer than {} bytes", max_));
}

FdInput::Buf::Buf(int fd, size_t size) : fd_(fd), buf_(size > 0 ? size : 1) {}

FdInput::Buf::int_type FdInput::Buf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n > 0) {
      setg(buf_.data(), buf_.data(), buf_.data() + n);
      return traits_type::to_int_type(*gptr());
    }
    if (n == 0) return traits_type::eof();
    if (errno == EINTR) continue;
    // The stream turns this into its bad bit; the text stays here.
    failure = std::strerror(errno);
    throw std::runtime_error(failure);
  }
}

FdInput::FdInput(int fd, size_t buffer) : std::istream(nullptr), buf_(fd, buffer) { rdbuf(&buf_); }

FdInput::~FdInput() = default;

}  // namespace drova::mcp
