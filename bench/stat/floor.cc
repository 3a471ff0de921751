// The parsing floor of the stat benchmark: reads NDJSON from stdin, and then
// from each file named, and parses every non-blank line with simdjson's DOM
// parser on one core, doing nothing else with it. What a stat verb takes
// beyond this is the verb's own work. Prints how many records parsed and how
// many did not.
//
//   stat-floor [FILE...] < STREAM

#include <simdjson.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The whole of a descriptor, followed by the padding the parser may read. A
// regular file is mapped, as the stat verbs map it (copying it into fresh
// memory would cost the floor a page fault per page the verbs never pay); a
// pipe is read in growing steps.
class Text {
 public:
  Text() = default;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() {
    if (map_ != nullptr) ::munmap(map_, map_length_);
  }

  bool read(int fd) {
    if (map_ != nullptr) ::munmap(map_, map_length_);
    map_ = nullptr;
    size_ = 0;
    struct stat st {};
    size_t want = size_t{1} << 20;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      if (st.st_size > 0 && map(fd, static_cast<size_t>(st.st_size))) return true;
      want = static_cast<size_t>(st.st_size) + 1;
    }
    reserve(want);
    for (;;) {
      if (cap_ - size_ == 0) reserve(cap_ * 2);
      const ssize_t n = ::read(fd, buf_.get() + size_, cap_ - size_);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      size_ += static_cast<size_t>(n);
    }
    std::memset(buf_.get() + size_, 0, simdjson::SIMDJSON_PADDING);
    return true;
  }
  const char* data() const { return map_ != nullptr ? static_cast<const char*>(map_) : buf_.get(); }
  size_t size() const { return size_; }

 private:
  // The file over the start of an anonymous region one padding longer, so the
  // bytes after its end read as zeros.
  bool map(int fd, size_t length) {
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t total = (length + simdjson::SIMDJSON_PADDING + page - 1) / page * page;
    void* base = ::mmap(nullptr, total, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return false;
    if (::mmap(base, length, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED) {
      ::munmap(base, total);
      return false;
    }
    map_ = base;
    map_length_ = total;
    size_ = length;
    return true;
  }

  void reserve(size_t cap) {
    if (cap <= cap_) return;
    std::unique_ptr<char[]> next(new char[cap + simdjson::SIMDJSON_PADDING]);
    if (size_ > 0) std::memcpy(next.get(), buf_.get(), size_);
    buf_ = std::move(next);
    cap_ = cap;
  }
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  size_t size_ = 0;
  void* map_ = nullptr;
  size_t map_length_ = 0;
};

struct Tally {
  size_t records = 0;
  size_t faults = 0;
};

void parseLines(simdjson::dom::parser& parser, const Text& text, Tally& t) {
  const char* data = text.data();
  size_t at = 0;
  while (at < text.size()) {
    const void* nl = std::memchr(data + at, '\n', text.size() - at);
    const size_t end = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - data) : text.size();
    size_t b = at;
    size_t e = end;
    while (b < e && (data[b] == ' ' || data[b] == '\t' || data[b] == '\r')) ++b;
    while (e > b && (data[e - 1] == ' ' || data[e - 1] == '\t' || data[e - 1] == '\r')) --e;
    if (e > b) {
      // The line is followed by the rest of the text and its padding.
      auto r = parser.parse(data + b, e - b, false);
      if (r.error()) {
        ++t.faults;
      } else {
        ++t.records;
      }
    }
    at = end + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  simdjson::dom::parser parser;
  Tally t;
  Text text;
  if (!text.read(0)) {
    std::perror("stat-floor: read stdin");
    return 1;
  }
  parseLines(parser, text, t);
  for (int i = 1; i < argc; ++i) {
    FILE* f = std::fopen(argv[i], "rb");
    if (f == nullptr || !text.read(fileno(f))) {
      std::perror(argv[i]);
      return 1;
    }
    std::fclose(f);
    parseLines(parser, text, t);
  }
  std::printf("%zu records, %zu not JSON\n", t.records, t.faults);
  return 0;
}
