#pragma once

// Private to the stat folder: decoding records and walking a whole stream,
// split over threads in contiguous runs whose results are merged in input
// order, so answers never depend on the number of threads.

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "errs/result.h"
#include "json/value.h"
#include "stat/outbuf.h"
#include "stat/stream_data.h"
#include "stat/view.h"

namespace drova::stat::detail {

// The bytes of one record in the stream.
struct Span {
  size_t begin = 0;
  size_t end = 0;
};
// A list of them, one per record of a large stream: its memory comes in huge
// pages where the system has them (a fault per ordinary page costs more than
// filling it).
using Spans = std::vector<Span, BigAllocator<Span>>;

// A thread's buffer for reading a stream from its file: one block of
// memory used again for every part, so that a pass over the stream touches
// no page it has not touched before. Zeros follow the bytes read into it, as
// many as a record's text must have readable after it.
class ReadBuffer {
 public:
  // The size of the reads, and of the buffer unless a longer record needs
  // it: small enough to stay in a core's own cache while it is parsed.
  static constexpr size_t kSize = size_t{1} << 17;

  ReadBuffer() = default;
  ~ReadBuffer() { std::free(data_); }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ReadBuffer(ReadBuffer&& o) noexcept : data_(o.data_), cap_(o.cap_) {
    o.data_ = nullptr;
    o.cap_ = 0;
  }

  char* data() const { return data_; }
  size_t capacity() const { return cap_; }
  // Room for at least `n` bytes, the bytes before it kept. Throws
  // std::bad_alloc when memory runs out.
  void reserve(size_t n) {
    if (n <= cap_) return;
    n = std::max(n, kSize);
    void* p = std::realloc(data_, n + kPadding);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    cap_ = n;
  }
  // Reads the stream's bytes from `at` into the buffer from `to`, at most
  // `n`; gives how many (0 when the file cannot be read).
  size_t fill(const StreamData& s, size_t at, size_t to, size_t n) {
    const size_t got = s.bytes.read(at, data_ + to, n);
    std::memset(data_ + to + got, 0, kPadding);
    return got;
  }

 private:
  char* data_ = nullptr;
  size_t cap_ = 0;
};

struct Fault {
  enum Kind : uint8_t {
    kSyntax,  // not JSON
    kShape,   // JSON, but neither an object nor null
  };
  Kind kind = kSyntax;
  size_t at = 0;  // NDJSON: where the line starts; array: the element's index
  std::string msg;
};

// TrimSpace drops white space (Unicode's, as in a trimmed line) at both ends.
std::string_view TrimSpace(std::string_view s);

std::string ShapeMessage(VKind kind);

// Decoder reads one record at a time; one per thread. The fast parser reads
// nearly every record in place; what it refuses or cannot be trusted with goes
// to the general JSON reader, which gives the same values for what both read
// and names the fault of what neither does.
class alignas(64) Decoder {  // one per thread, each on lines of its own
 public:
  // Calls f(view) with the decoded record, or fills `fault` (kind and message)
  // and gives false. The text must be followed by kPadding readable bytes.
  template <class F>
  bool decode(std::string_view text, F&& f, Fault& fault) {
    switch (reader_.read(text)) {
      case json::RecordReader::Outcome::Tape: return take(reader_.view(), f, fault);
      case json::RecordReader::Outcome::Tree: return take(ValueView(&reader_.tree()), f, fault);
      case json::RecordReader::Outcome::Failed: break;
    }
    fault = Fault{Fault::kSyntax, 0, reader_.error()};
    return false;
  }

 private:
  template <class View, class F>
  static bool take(View root, F& f, Fault& fault) {
    const VKind k = root.kind();
    if (k != VKind::Object && k != VKind::Null) {
      fault = Fault{Fault::kShape, 0, ShapeMessage(k)};
      return false;
    }
    f(root);
    return true;
  }

  json::RecordReader reader_;

 public:
  // Lines of `block` are parsed together while the block lasts (see
  // RecordReader::beginBlock).
  void beginBlock(std::string_view block) { reader_.beginBlock(block); }
  void endBlock() { reader_.endBlock(); }
};

// How many runs to split a stream into.
unsigned RunCount(const StreamData& s);

// Where the threads of a walk start. A new thread may be put on its parent's
// core and left there for tens of milliseconds, the two taking turns while
// another core idles: each helper is moved to a core of its own, among those
// the process may use, and is then free to move again.
class Spread {
 public:
  // On the thread that starts the helpers.
  Spread();
  // On helper `t` (from 1), as it starts; gives the core it was moved to, or
  // -1 when it was left where it was.
  int place(unsigned t) const;

 private:
  std::vector<int> cores_;  // the cores the process may use, from the starting thread's
};

// A run: a contiguous part of the stream. Lines: a byte range starting at a
// line; array: a range of element indexes.
struct Run {
  size_t begin = 0;
  size_t end = 0;
};
std::vector<Run> SplitRuns(const StreamData& s, unsigned n);

// The message of the first fault of a stream (faults and the tail failure
// ranked as the reader would meet them), built from the first fault of each run.
errs::Error StreamFailure(const StreamData& s, const Fault& f);

// OutOfMemory is the read failure for memory that ran out while the records
// were worked on: "read NAME: out of memory".
errs::Error OutOfMemory(const StreamData& s);
std::string ArraySyntaxMessage(const StreamData& s, const Piece& p);

// WalkRun calls add(span, text, view) for every record of the run in order.
// It stops at the first fault that ends reading and gives it; `stop` tells it
// that an earlier run has already failed. Lines of a stream read from a file
// go through `buf`. A line that take(span, text) takes is not decoded: the
// taker vouches that it is a record the decoder would read without a fault.
// With `together`, the lines are parsed a block at a time (a taker would
// leave most of that work unused).
template <class Add, class Take>
bool WalkRun(const StreamData& s, Run run, Decoder& dec, ReadBuffer& buf, Add&& add, Take&& take, Fault& first,
             const std::atomic<bool>* stop, bool together) {
  bool failed = false;
  if (s.form == Form::Lines) {
    // The decoder's block never outlives the bytes it is in.
    struct EndBlock {
      Decoder& dec;
      ~EndBlock() { dec.endBlock(); }
    } end_block{dec};
    // Hands the decoder the whole lines of data[i, end) from i: those that
    // end within ReadBuffer::kSize, or the one line that outgrows it (`last`:
    // end ends a line). Gives where they end; i when no line is whole.
    auto block = [&](const char* data, size_t i, size_t end, bool last) {
      size_t e = std::min(end - i, ReadBuffer::kSize) + i;
      if (e < end || !last) {
        const void* nl = ::memrchr(data + i, '\n', e - i);
        if (nl == nullptr) nl = std::memchr(data + e, '\n', end - e);
        e = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - data) + 1 : last ? end : i;
      }
      dec.beginBlock(std::string_view(data + i, e - i));
      return e;
    };
    // The line `raw` starting at `raw_at`: true at a fault (in `first`).
    auto line = [&](std::string_view raw, size_t raw_at) {
      const std::string_view text = TrimSpace(raw);
      if (text.empty()) return false;
      const size_t b = raw_at + static_cast<size_t>(text.data() - raw.data());
      if (take(Span{b, b + text.size()}, text)) return false;
      Fault f;
      if (dec.decode(text, [&](auto view) { add(Span{b, b + text.size()}, text, view); }, f)) return false;
      f.at = raw_at;
      first = std::move(f);
      return true;
    };
    size_t at = run.begin;
    size_t n = 0;
    if (s.bytes.readable() && at < run.end) {
      buf.reserve(ReadBuffer::kSize);
      size_t from = at;  // the buffer holds the bytes [from, from + have)
      size_t have = 0;
      size_t block_end = at;  // the lines before it are in the decoder's block
      while (at < run.end) {
        if ((++n & 1023) == 0 && stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
        const size_t i = at - from;
        const char* data = buf.data();
        if (together && at >= block_end) block_end = from + block(data, i, have, from + have == run.end);
        const void* nl = std::memchr(data + i, '\n', have - i);
        if (nl == nullptr && from + have < run.end) {
          // The line goes on after the buffer: it moves to the front, and
          // the bytes after it are read.
          dec.endBlock();
          block_end = at;
          const size_t keep = have - i;
          buf.reserve(std::max(ReadBuffer::kSize, 2 * keep));
          std::memmove(buf.data(), buf.data() + i, keep);
          from = at;
          const size_t got = buf.fill(s, from + keep, keep, std::min(buf.capacity() - keep, run.end - from - keep));
          if (got == 0) break;  // the file cannot be read: the mapping then
          have = keep + got;
          continue;
        }
        const size_t len = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - (data + i)) : have - i;
        if (line(std::string_view(data + i, len), at)) return true;
        at += len + 1;
      }
    }
    const char* data = s.bytes.data();
    size_t block_end = at;  // the lines before it are in the decoder's block
    while (at < run.end) {
      if ((++n & 1023) == 0 && stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
      if (together && at >= block_end) block_end = block(data, at, run.end, true);
      const void* nl = std::memchr(data + at, '\n', run.end - at);
      const size_t line_end = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - data) : run.end;
      if (line(std::string_view(data + at, line_end - at), at)) return true;
      at = line_end + 1;
    }
    return false;
  }
  // The array form: every element's syntax is checked before its shape
  // matters, as a reader that first reads the whole array would.
  bool shape_failed = false;
  for (size_t i = run.begin; i < run.end; ++i) {
    if ((i & 1023) == 0 && stop != nullptr && stop->load(std::memory_order_relaxed)) return failed;
    const Piece& p = s.pieces[i];
    if (p.kind != Piece::kValue) {
      first = Fault{Fault::kSyntax, i, ArraySyntaxMessage(s, p)};
      return true;
    }
    Fault f;
    const std::string_view text = s.text(p.begin, p.end);
    if (dec.decode(text, [&](auto view) { if (!shape_failed) add(Span{p.begin, p.end}, text, view); }, f)) continue;
    f.at = i;
    if (f.kind == Fault::kSyntax) {
      f.msg = ArraySyntaxMessage(s, p);
      first = std::move(f);
      return true;
    }
    if (!shape_failed) {
      shape_failed = true;
      failed = true;
      first = std::move(f);
    }
  }
  return failed;
}

// Walk runs `add` over every record of the stream. make(i) builds the worker
// of run i; each worker sees its run's records in order. Gives the workers in
// run order (merge them in that order), or the stream's first failure. A
// worker with take(span, text) is offered each line of an NDJSON stream
// before it is decoded, and sees no record of the lines it takes.
template <class Worker, class Make>
Result<std::vector<Worker>> Walk(const StreamData& s, Make&& make) {
  const std::vector<Run> runs = SplitRuns(s, RunCount(s));
  // Each worker on cache lines of its own while the threads run: workers
  // that shared a line would slow each other down at every record.
  struct alignas(64) Slot {
    Worker w;
  };
  std::vector<Slot> slots;
  slots.reserve(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) slots.push_back(Slot{make(i)});
  std::vector<Fault> faults(runs.size());
  std::vector<char> failed(runs.size(), 0);
  // Runs after a failed one need not finish: their faults come later.
  std::vector<std::atomic<bool>> stop(runs.size());
  std::atomic<bool> out_of_memory{false};
  auto walkOne = [&](size_t i) {
    Decoder dec;
    ReadBuffer buf;
    Worker& w = slots[i].w;
    // A worker that looks at a record's text takes it with the record.
    auto add = [&](Span sp, std::string_view text, auto view) {
      if constexpr (requires { w.add(sp, text, view); }) {
        w.add(sp, text, view);
      } else {
        w.add(sp, view);
      }
    };
    auto take = [&](Span sp, std::string_view text) {
      if constexpr (requires { w.take(sp, text); }) {
        return w.take(sp, text);
      } else {
        return false;
      }
    };
    constexpr bool kTogether = !requires { w.take(Span{}, std::string_view()); };
    const bool f = WalkRun(s, runs[i], dec, buf, add, take, faults[i], i > 0 ? &stop[i] : nullptr, kTogether);
    failed[i] = f ? 1 : 0;
    if constexpr (requires { w.finish(); }) w.finish();
    if (f && (s.form == Form::Lines || faults[i].kind == Fault::kSyntax)) {
      for (size_t j = i + 1; j < runs.size(); ++j) stop[j].store(true, std::memory_order_relaxed);
    }
  };
  auto work = [&](size_t i) {
    // Running out of memory on a thread must not end the process: it is the
    // read failure it would be on the main thread.
    try {
      walkOne(i);
    } catch (const std::bad_alloc&) {
      out_of_memory.store(true);
      for (size_t j = 0; j < runs.size(); ++j) stop[j].store(true, std::memory_order_relaxed);
    }
  };
  if (runs.size() == 1) {
    work(0);
  } else {
    const Spread spread;
    std::vector<std::thread> threads;
    for (size_t i = 1; i < runs.size(); ++i) {
      threads.emplace_back([&, i] {
        spread.place(static_cast<unsigned>(i));
        work(i);
      });
    }
    work(0);
    for (std::thread& t : threads) t.join();
  }
  if (out_of_memory.load()) return OutOfMemory(s);
  // The first syntax fault wins; then a failure of reading; then, in the
  // array form, the first element of the wrong shape.
  const Fault* shape = nullptr;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (failed[i] == 0) continue;
    if (s.form == Form::Lines || faults[i].kind == Fault::kSyntax) return StreamFailure(s, faults[i]);
    if (shape == nullptr) shape = &faults[i];
  }
  if (s.tail) return *s.tail;
  if (shape != nullptr) return StreamFailure(s, *shape);
  std::vector<Worker> workers;
  workers.reserve(slots.size());
  for (Slot& slot : slots) workers.push_back(std::move(slot.w));
  return workers;
}

using Sink = std::function<Result<void>(std::string_view)>;

// RoundWriter writes rounds of output to a sink in order, on a thread of its
// own, while the caller builds the next round: writing to a pipe or a file
// then no longer holds up the threads that build the output.
class RoundWriter {
 public:
  explicit RoundWriter(const Sink& sink) : sink_(sink) {}
  ~RoundWriter() { (void)finish(); }
  RoundWriter(const RoundWriter&) = delete;
  RoundWriter& operator=(const RoundWriter&) = delete;

  // Waits until the round before is written, then has `round` (its pieces
  // in order, which must stay as they are until the next put or finish)
  // written. The last round of all, when it is also the first, is written
  // at once on the caller's thread. False, with nothing handed over, once a
  // write has failed.
  bool put(std::vector<std::string_view> round, bool last);
  // Waits until every round handed over is written; the first failure of a
  // write, if any.
  Result<void> finish();

 private:
  void run();

  const Sink& sink_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string_view> round_;
  bool pending_ = false;  // round_ waits to be written, or is being written
  bool closing_ = false;
  Result<void> failure_;
  std::thread thread_;
};

// Crew runs job(t) for every t below n, round after round, t = 0 on the
// caller's thread and the others on threads started at the first round and
// kept for the next (starting them again for every round cost extract 6% on
// 100,000 records).
class Crew {
 public:
  Crew(unsigned n, std::function<void(unsigned)> job) : n_(n), job_(std::move(job)) {}
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // One round: returns when every job of it is done.
  void run();

 private:
  void serve(unsigned t);

  const unsigned n_;
  const std::function<void(unsigned)> job_;
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t round_ = 0;
  unsigned done_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// WriteSpans writes the records at `spans` (they decoded before) to `sink`,
// in order, a block at a time built on several threads: each through
// rewrite(text, out) where that gives true, else decoded again and written by
// emit(view, out).
template <class Rewrite, class Emit>
Result<void> WriteSpans(const StreamData& s, const Spans& spans, Rewrite&& rewrite, Emit&& emit,
                        const Sink& sink) {
  constexpr size_t kBlockBytes = size_t{2} << 20;
  const unsigned n = RunCount(s);
  std::vector<Decoder> decs(n);
  // Each thread's output on a cache line of its own: the threads grow them
  // at once.
  struct alignas(64) Block {
    OutBuf text;
  };
  // Two sets of blocks: one is written while the other is built.
  std::array<std::vector<Block>, 2> sets{std::vector<Block>(n), std::vector<Block>(n)};
  RoundWriter writer(sink);
  // Records of a file read through a buffer: a run of records that fits in
  // it at a time (the gaps between them too).
  const bool read = s.form == Form::Lines && s.bytes.readable();
  std::vector<ReadBuffer> bufs(n);
  size_t next = 0;
  size_t round = 0;
  std::vector<Run> blocks(n);
  std::vector<Block>* outs = nullptr;
  std::atomic<bool> out_of_memory{false};
  auto work = [&](unsigned t) {
    OutBuf& out = (*outs)[t].text;
    out.clear();
    try {
      ReadBuffer& buf = bufs[t];
      size_t from = 0;  // the buffer holds the bytes [from, from + have)
      size_t have = 0;
      for (size_t i = blocks[t].begin; i < blocks[t].end; ++i) {
        const Span sp = spans[i];
        std::string_view text;
        if (read && (sp.begin < from || sp.end > from + have)) {
          size_t last = sp.end;
          for (size_t j = i + 1; j < blocks[t].end && spans[j].end - sp.begin <= ReadBuffer::kSize; ++j) {
            last = spans[j].end;
          }
          buf.reserve(last - sp.begin);
          from = sp.begin;
          have = buf.fill(s, from, 0, last - from);
        }
        if (read && sp.begin >= from && sp.end <= from + have) {
          text = std::string_view(buf.data() + (sp.begin - from), sp.end - sp.begin);
        } else {
          text = s.text(sp.begin, sp.end);  // not read, or the file cannot be
        }
        if (rewrite(text, out)) continue;
        Fault f;
        const bool ok = decs[t].decode(text, [&](auto view) { emit(view, out); }, f);
        (void)ok;
      }
    } catch (const std::bad_alloc&) {
      out.release();
      out_of_memory.store(true);
    }
  };
  Crew crew(n, work);
  while (next < spans.size()) {
    std::vector<Block>& blocks_out = sets[round++ % 2];
    outs = &blocks_out;
    for (unsigned t = 0; t < n; ++t) {
      blocks[t].begin = next;
      size_t bytes = 0;
      while (next < spans.size() && bytes < kBlockBytes) {
        bytes += spans[next].end - spans[next].begin;
        ++next;
      }
      blocks[t].end = next;
    }
    if (n == 1 || blocks[1].begin == blocks[1].end) {
      work(0);
      for (unsigned t = 1; t < n; ++t) blocks_out[t].text.clear();
    } else {
      crew.run();
    }
    if (out_of_memory.load()) {
      // A write that failed before came first.
      Result<void> w = writer.finish();
      if (!w) return w;
      return OutOfMemory(s);
    }
    std::vector<std::string_view> texts;
    for (unsigned t = 0; t < n; ++t) texts.push_back(blocks_out[t].text.view());
    if (!writer.put(std::move(texts), next == spans.size())) break;
  }
  return writer.finish();
}

}  // namespace drova::stat::detail
