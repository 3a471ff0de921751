#pragma once

// Private to the stat folder: OutBuf, the growing byte buffer records are
// written into. It offers the few operations of std::string the writers use,
// all inline, so the many small appends of a record cost a compare and a copy
// each instead of a library call.

#include <cstddef>
#include <cstring>
#include <string_view>

#include "stat/bigmem.h"
#include "stat/bytes.h"

namespace drova::stat::detail {

class OutBuf {
 public:
  OutBuf() = default;
  OutBuf(const OutBuf&) = delete;
  OutBuf& operator=(const OutBuf&) = delete;
  OutBuf(OutBuf&& o) noexcept : data_(o.data_), size_(o.size_), cap_(o.cap_) {
    o.data_ = nullptr;
    o.size_ = o.cap_ = 0;
  }
  OutBuf& operator=(OutBuf&& o) noexcept {
    if (this != &o) {
      BigFree(data_, cap_);
      data_ = o.data_;
      size_ = o.size_;
      cap_ = o.cap_;
      o.data_ = nullptr;
      o.size_ = o.cap_ = 0;
    }
    return *this;
  }
  ~OutBuf() { BigFree(data_, cap_); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return data_; }
  char* data() { return data_; }
  std::string_view view() const { return {data_, size_}; }

  void clear() { size_ = 0; }
  // Drops what was written after the first `n` bytes.
  void truncate(size_t n) {
    if (n < size_) size_ = n;
  }
  // Gives the memory back.
  void release() {
    BigFree(data_, cap_);
    data_ = nullptr;
    size_ = cap_ = 0;
  }

  void push_back(char c) {
    if (size_ == cap_) grow(1);
    data_[size_++] = c;
  }
  void append(const char* p, size_t n) {
    if (n == 0) return;  // `p` may then be null, which memcpy must not get
    if (cap_ - size_ < n) grow(n);
    CopyBytes(data_ + size_, p, n);
    size_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void append(const char* s) { append(s, std::strlen(s)); }

  // Where the next byte goes, with room for `n` bytes from there: a writer
  // that knows how much it writes stores its bytes through the pointer and
  // then gives commit() where they end.
  char* room(size_t n) {
    if (cap_ - size_ < n) grow(n);
    return data_ + size_;
  }
  void commit(const char* end) { size_ = static_cast<size_t>(end - data_); }

 private:

  void grow(size_t more) {
    size_t cap = cap_ < 256 ? 256 : cap_ * 2;
    while (cap - size_ < more) cap *= 2;
    data_ = static_cast<char*>(BigResize(data_, cap_, cap));
    cap_ = cap;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

}  // namespace drova::stat::detail
