#include "stat/stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "stat/bigmem.h"
#include "stat/scan.h"
#include "stat/stream_data.h"
#include "stat/walk.h"
#include "util/terminal.h"

namespace drova::stat {

namespace detail {

Bytes::~Bytes() {
  if (map_ != nullptr) ::munmap(map_, map_length_);
  if (fd_ >= 0) ::close(fd_);
  if (heap_ != nullptr) BigFree(heap_, capacity_ + kPadding);
}

size_t Bytes::read(size_t at, char* to, size_t n) const {
  if (fd_ < 0 || at >= size_) return 0;
  n = std::min(n, size_ - at);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, to + got, n - got, static_cast<off_t>(file_offset_ + at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

char* Bytes::reserve(size_t capacity) {
  if (heap_ != nullptr && capacity <= capacity_) return heap_;
  // A large block grows by remapping its pages instead of copying them, so
  // a stream of unknown length grows without holding two copies; and it
  // comes in huge pages, a fault per 2 MiB instead of one per 4 KiB (on some
  // machines those faults were most of the time of reading a pipe).
  try {
    heap_ = static_cast<char*>(BigResize(heap_, heap_ != nullptr ? capacity_ + kPadding : 0, capacity + kPadding));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  capacity_ = capacity;
  data_ = heap_;
  return heap_;
}

void Bytes::setSize(size_t n) {
  if (heap_ == nullptr) reserve(n);
  size_ = n;
  std::memset(heap_ + n, 0, kPadding);
  data_ = heap_;
}

bool Bytes::map(int fd, uint64_t offset, size_t length) {
  const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t aligned = offset - offset % page;
  const size_t skip = static_cast<size_t>(offset - aligned);
  const size_t file_part = skip + length;
  // Reserve room for the padding too: the file is mapped over the start of an
  // anonymous region, so the bytes after it read as zeros even when the file
  // ends on a page boundary.
  const size_t total = static_cast<size_t>((file_part + kPadding + page - 1) / page * page);
  void* base = ::mmap(nullptr, total, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return false;
  // Not populated: passes over the whole stream read the file instead, and
  // the mapping serves the few places that look back at a record's bytes.
  void* p = ::mmap(base, file_part, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, static_cast<off_t>(aligned));
  if (p == MAP_FAILED) {
    ::munmap(base, total);
    return false;
  }
  fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // without it, the mapping alone
  file_offset_ = offset;
  map_ = base;
  map_length_ = total;
  data_ = static_cast<const char*>(base) + skip;
  size_ = length;
  return true;
}

namespace {

constexpr size_t kReadChunk = size_t{1} << 20;  // the read buffer: 1 MiB
constexpr size_t kMaxLine = size_t{64} << 20;   // the longest line: 64 MiB

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Loader finds the form of the stream and its records as bytes arrive, and
// says when no more are needed (the end of a leading array, a line that is too
// long).
class Loader {
 public:
  explicit Loader(StreamData& d) : d_(d) {}

  // Examines the bytes up to `size`; false when reading should stop.
  bool advance(size_t size) {
    const char* data = d_.bytes.data();
    if (state_ == kStart) {
      while (seen_ < size && isJSONSpace(data[seen_])) ++seen_;
      if (seen_ == size) return true;
      if (data[seen_] == '[') {
        state_ = kArray;
        d_.form = Form::Array;
        ++seen_;
        piece_start_ = seen_;
      } else {
        state_ = kLines;
        d_.form = Form::Lines;
        d_.begin = seen_;
        line_start_ = seen_;
      }
    }
    if (state_ == kLines) return advanceLines(data, size);
    if (state_ == kArray) return advanceArray(data, size);
    return false;
  }

  // The input ended at `size`, or a read failed there.
  void finish(size_t size, std::optional<errs::Error> failure) {
    const bool failed = failure.has_value();
    if (failed) d_.tail = std::move(failure);
    switch (state_) {
      case kStart: d_.form = Form::Empty; break;
      case kLines:
        // After a read failure the unfinished last line is not a line.
        d_.end = failed ? line_start_ : size;
        break;
      case kArray:
        if (!failed) d_.pieces.push_back(Piece{piece_start_, size, Piece::kTruncated, 0});
        break;
      case kDone: break;
    }
  }

 private:
  enum State { kStart, kLines, kArray, kDone };

  bool advanceLines(const char* data, size_t size) {
    size_t pos = line_start_;
    // A line reaches the limit when no line feed follows its start within it.
    while (size - pos >= kMaxLine) {
      const void* nl = ::memrchr(data + pos, '\n', kMaxLine);
      if (nl == nullptr) {
        d_.end = pos;
        d_.tail = errs::Plain("input line too long: 64 MiB or more without a line feed");
        state_ = kDone;
        return false;
      }
      pos = static_cast<size_t>(static_cast<const char*>(nl) - data) + 1;
    }
    const size_t from = std::max(pos, seen_);
    if (const void* nl = ::memrchr(data + from, '\n', size - from); nl != nullptr) {
      pos = static_cast<size_t>(static_cast<const char*>(nl) - data) + 1;
    }
    line_start_ = pos;
    seen_ = size;
    return true;
  }

  // Follows strings and brackets (a counter, so any depth is fine) to find
  // the array's elements and its end.
  bool advanceArray(const char* data, size_t size) {
    size_t i = seen_;
    while (i < size) {
      const char c = data[i];
      if (in_string_) {
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          in_string_ = false;
        }
        ++i;
        continue;
      }
      switch (c) {
        case '"': in_string_ = true; break;
        case '[':
        case '{': ++depth_; break;
        case ']':
        case '}':
          if (depth_ == 0) {
            // A "}" cannot close the array: the element before it is at fault.
            endPiece(data, i, c);
            if (c == '}') d_.pieces.back().kind = Piece::kBadEnd;
            state_ = kDone;
            seen_ = i + 1;
            closeArray();
            return false;
          }
          --depth_;
          break;
        case ',':
          if (depth_ == 0) {
            endPiece(data, i, ',');
            piece_start_ = i + 1;
          }
          break;
        default: break;
      }
      ++i;
    }
    seen_ = size;
    return true;
  }

  void endPiece(const char* data, size_t at, char term) {
    Piece p{piece_start_, at, Piece::kValue, term};
    bool blank = true;
    for (size_t k = piece_start_; k < at && blank; ++k) blank = isJSONSpace(data[k]);
    if (blank) p.kind = Piece::kBlank;
    d_.pieces.push_back(p);
  }

  void closeArray() {
    // "[ ]" holds no element at all.
    if (d_.pieces.size() == 1 && d_.pieces[0].kind == Piece::kBlank) d_.pieces.clear();
  }

  StreamData& d_;
  State state_ = kStart;
  size_t seen_ = 0;
  size_t line_start_ = 0;
  size_t piece_start_ = 0;
  uint64_t depth_ = 0;  // open brackets inside the array
  bool in_string_ = false;
  bool escaped_ = false;
};

std::string reason(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

}  // namespace detail

Stream::Stream() : d_(std::make_unique<detail::StreamData>()) {}
Stream::~Stream() = default;
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;

void Stream::setThreads(unsigned n) { d_->threads = n; }
size_t Stream::size() const { return d_->bytes.size(); }

Stream Stream::FromText(std::string_view text) {
  Stream s;
  detail::StreamData& d = *s.d_;
  char* buf = d.bytes.reserve(text.size());
  assert(buf != nullptr && "out of memory");
  std::memcpy(buf, text.data(), text.size());
  d.bytes.setSize(text.size());
  detail::Loader loader(d);
  loader.advance(text.size());
  loader.finish(text.size(), std::nullopt);
  return s;
}

Stream readNDJSON(int fd, std::string_view name) {
  Stream s;
  detail::StreamData& d = detail::StreamAccess::mut(s);
  d.name = std::string(name);
  detail::Loader loader(d);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && at < st.st_size &&
        d.bytes.map(fd, static_cast<uint64_t>(at), static_cast<size_t>(st.st_size - at))) {
      loader.advance(d.bytes.size());
      loader.finish(d.bytes.size(), std::nullopt);
      return s;
    }
  }
  size_t size = 0;
  size_t capacity = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : detail::kReadChunk;
  std::optional<errs::Error> failure;
  char* buf = d.bytes.reserve(capacity);
  if (buf == nullptr) {
    failure = errs::Plain(fmt::format("read {}: out of memory", name));
    loader.finish(0, std::move(failure));
    return s;
  }
  d.bytes.setSize(0);
  for (;;) {
    if (capacity - size < detail::kReadChunk) {
      capacity = std::max(capacity * 2, size + detail::kReadChunk);
      buf = d.bytes.reserve(capacity);
      if (buf == nullptr) {
        failure = errs::Plain(fmt::format("read {}: out of memory", name));
        break;
      }
    }
    const ssize_t n = ::read(fd, buf + size, detail::kReadChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errs::Plain(fmt::format("read {}: {}", name, detail::reason(errno)));
      break;
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
    d.bytes.setSize(size);
    if (!loader.advance(size)) break;
  }
  d.bytes.setSize(size);
  loader.finish(size, std::move(failure));
  return s;
}

Result<Stream> readNDJSONFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Error{Kind::Usage, fmt::format("cannot read {}: open {}: {}", path, path, detail::reason(errno))};
  }
  Stream s = readNDJSON(fd, path);
  ::close(fd);
  return s;
}

Result<Stream> readStdin(int fd) {
  if (util::IsTerminal(fd)) {
    return Error{Kind::Usage, "no input on stdin", {},
                 "pipe records in, e.g. `drova discovery run findings --discovery-id \u2026 -o ndjson | drova stat schema`"};
  }
  return readNDJSON(fd, "stdin");
}

namespace {

struct Collect {
  std::vector<Record> records;
  template <class V>
  void add(detail::Span, V view) {
    records.push_back(detail::ToValue(view));
  }
};

}  // namespace

Result<std::vector<Record>> ReadRecords(const Stream& s) {
  Result<std::vector<Collect>> parts = detail::Walk<Collect>(detail::StreamAccess::get(s), [](size_t) { return Collect{}; });
  if (!parts) return std::move(parts).error();
  std::vector<Record> out;
  for (Collect& c : *parts) {
    for (Record& r : c.records) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace drova::stat
