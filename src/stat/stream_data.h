#pragma once

// Private to the stat folder: what a Stream holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errs/error.h"
#include "json/record.h"
#include "stat/stream.h"

namespace drova::stat::detail {

// The bytes after the input that the JSON parser may read (never interprets).
inline constexpr size_t kPadding = json::kRecordPadding;

// Bytes owns the input: mapped from a file or allocated. Either way at least
// kPadding readable bytes follow the data.
class Bytes {
 public:
  Bytes() = default;
  ~Bytes();
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

  const char* data() const { return data_; }
  size_t size() const { return size_; }

  // Allocated storage, grown as data arrives; nullptr when memory runs out
  // (the old storage is kept).
  char* reserve(size_t capacity);  // capacity for data; the padding comes on top
  char* writable() { return heap_; }
  void setSize(size_t n);  // zeroes the padding after the data

  // Maps `length` bytes of `fd` from `offset`; false when that cannot be done.
  bool map(int fd, uint64_t offset, size_t length);

  // Whether the bytes are a file's that read() can copy: the first touch of
  // each mapped page costs more than copying it into memory already in use,
  // so a pass over the whole stream reads it through a buffer instead.
  bool readable() const { return fd_ >= 0; }
  // Copies the bytes from index `at` into `to`, at most `n` of them; gives
  // how many, 0 at the end or when the file cannot be read (the mapping
  // stays the way to them).
  size_t read(size_t at, char* to, size_t n) const;

 private:
  int fd_ = -1;               // the mapped file, open for read()
  uint64_t file_offset_ = 0;  // where the data starts in it
  char* heap_ = nullptr;
  size_t capacity_ = 0;
  void* map_ = nullptr;
  size_t map_length_ = 0;
  const char* data_ = nullptr;
  size_t size_ = 0;
};

enum class Form : uint8_t { Empty, Lines, Array };

// One element of the array form: its raw text between the separators.
struct Piece {
  enum Kind : uint8_t {
    kValue,      // text to decode
    kBlank,      // only white space where a value belongs
    kTruncated,  // the input ended inside the array
    kBadEnd,     // followed by a "}" where the array should close
  };
  size_t begin = 0;
  size_t end = 0;
  Kind kind = kValue;
  char term = 0;  // the ',', ']' or '}' after it; 0 when truncated
};

struct StreamData {
  Bytes bytes;
  Form form = Form::Empty;
  size_t begin = 0;  // Lines: the bytes of the complete lines, from the first
  size_t end = 0;    // character that is not white space
  std::vector<Piece> pieces;   // Array: the elements in order
  std::optional<errs::Error> tail;  // a failure of reading after the last record
  unsigned threads = 0;
  std::string name;  // the input's name in messages ("stdin", a file's path)

  std::string_view text(size_t b, size_t e) const { return {bytes.data() + b, e - b}; }
};

struct StreamAccess {
  static const StreamData& get(const Stream& s) { return *s.d_; }
  static StreamData& mut(Stream& s) { return *s.d_; }
};

}  // namespace drova::stat::detail
