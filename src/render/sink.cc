#include "render/sink.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace drova::render {

namespace {

Error writeError() {
  // The stream keeps no reason of its own; errno holds the one of the
  // failed system call when there was one.
  const int e = errno;
  if (e == 0) return errs::Plain("write output: write failed");
  return errs::Plain(fmt::format("write output: {}", std::strerror(e)));
}

}  // namespace

void Sink::drain() {
  if (err_) {
    buf_.clear();
    return;
  }
  if (!buf_.empty()) {
    errno = 0;
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    if (!out_) err_ = writeError();
  }
  buf_.clear();
}

Result<void> Sink::Flush() {
  drain();
  if (!err_) {
    errno = 0;
    out_.flush();
    if (!out_) err_ = writeError();
  }
  return Status();
}

Result<void> Sink::Status() const {
  if (err_) return *err_;
  return {};
}

}  // namespace drova::render
