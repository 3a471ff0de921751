#include "stat/scan.h"

#include <sched.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "util/text.h"

namespace drova::stat::detail {

namespace {

// Below this many bytes a stream is walked on one thread: starting another
// costs more than it saves.
constexpr size_t kParallelBytes = size_t{4} << 20;
// Each thread keeps sets of its own until they are merged (a schema path holds
// up to 100,000 texts per thread), so memory grows with the number of
// threads: it is capped.
constexpr unsigned kMaxThreads = 4;

// The cores this process may run on: fewer than the machine has under
// taskset or a container's CPU set, where more threads would only take turns.
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(std::thread::hardware_concurrency(), 1U);
}

}  // namespace

std::string_view TrimSpace(std::string_view s) { return util::TrimSpace(s); }

std::string ShapeMessage(VKind kind) {
  switch (kind) {
    case VKind::Array: return "expected a JSON object, found an array";
    case VKind::String: return "expected a JSON object, found a string";
    case VKind::Bool: return "expected a JSON object, found a boolean";
    case VKind::Number: return "expected a JSON object, found a number";
    default: return "expected a JSON object";
  }
}

unsigned RunCount(const StreamData& s) {
  unsigned n = s.threads;
  if (n == 0) {
    if (s.bytes.size() < kParallelBytes) return 1;
    n = std::min(usableCores(), kMaxThreads);
  }
  return std::max(n, 1U);
}

Spread::Spread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return;
  const int home = ::sched_getcpu();
  std::vector<int> after, before;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) (c >= home ? after : before).push_back(c);
  }
  cores_ = std::move(after);
  cores_.insert(cores_.end(), before.begin(), before.end());
}

int Spread::place(unsigned t) const {
  if (cores_.size() < 2) return -1;
  cpu_set_t all;
  CPU_ZERO(&all);
  for (int c : cores_) CPU_SET(c, &all);
  cpu_set_t one;
  CPU_ZERO(&one);
  const int core = cores_[t % cores_.size()];
  CPU_SET(core, &one);
  // The first call returns on the core named; the second leaves the thread
  // there, free to be moved by the kernel from then on.
  if (::sched_setaffinity(0, sizeof one, &one) != 0) return -1;
  (void)::sched_setaffinity(0, sizeof all, &all);
  return core;
}

// Runs touch end to end and cover the whole stream; some may be empty.
std::vector<Run> SplitRuns(const StreamData& s, unsigned n) {
  std::vector<Run> runs;
  if (s.form == Form::Array) {
    const size_t count = s.pieces.size();
    // Multiplying before dividing spreads the remainder: 10 pieces in 4 runs give 0-2, 2-5, 5-7
    // and 7-10.
    for (unsigned i = 0; i < n; ++i) runs.push_back(Run{count * i / n, count * (i + 1) / n});
    return runs;
  }
  if (s.form == Form::Empty) {
    runs.push_back(Run{});
    return runs;
  }
  // Each run starts at the beginning of a line.
  const char* data = s.bytes.data();
  size_t at = s.begin;
  const size_t len = s.end - s.begin;
  for (unsigned i = 1; i <= n; ++i) {
    size_t cut = i == n ? s.end : s.begin + len / n * i;
    // A long line can push the last cut past this one; the run is then empty.
    if (cut < at) cut = at;
    // A cut inside a line moves past its newline: "ab\ncdef\ngh" in 2 runs is first cut at 5, then
    // at 8.
    if (cut > s.begin && cut < s.end && data[cut - 1] != '\n') {
      const void* nl = std::memchr(data + cut, '\n', s.end - cut);
      cut = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - data) + 1 : s.end;
    }
    runs.push_back(Run{at, cut});
    at = cut;
  }
  return runs;
}

std::string ArraySyntaxMessage(const StreamData& s, const Piece& p) {
  // The element is read inside a bracket and followed by what followed it, so
  // the reader's message names the fault as it stands in the array.
  std::string window;
  switch (p.kind) {
    case Piece::kBlank: window = p.term == ']' ? "[0,]" : "[,"; break;
    case Piece::kTruncated: window = "[" + std::string(s.text(p.begin, p.end)); break;
    case Piece::kValue:
    case Piece::kBadEnd: window = "[" + std::string(s.text(p.begin, p.end)) + p.term; break;
  }
  Result<json::Value> v = json::Parse(window);
  if (!v) return v.error().msg;
  return "unexpected end of JSON input";
}

errs::Error StreamFailure(const StreamData& s, const Fault& f) {
  if (s.form == Form::Array) {
    return errs::Wrap(Kind::Usage, fmt::format("input is not valid JSON: {}", f.msg), errs::Plain(f.msg));
  }
  const char* data = s.bytes.data();
  // Runs don't know how many lines precede them, so the number is counted only once a fault is
  // reported.
  const size_t line = 1 + static_cast<size_t>(std::count(data + s.begin, data + f.at, '\n'));
  return errs::Wrap(Kind::Usage, fmt::format("line {} is not valid JSON: {}", line, f.msg), errs::Plain(f.msg));
}

Crew::~Crew() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Crew::run() {
  if (threads_.empty()) {
    const Spread spread;
    for (unsigned t = 1; t < n_; ++t) {
      threads_.emplace_back([this, t, spread] {
        spread.place(t);
        serve(t);
      });
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_);
    ++round_;
    done_ = 0;
  }
  cv_.notify_all();
  job_(0);
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [&] { return done_ == n_ - 1; });
}

void Crew::serve(unsigned t) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait(lock, [&] { return stopping_ || round_ != seen; });
      if (stopping_) return;
      seen = round_;
    }
    // An exception leaving the job on this thread would end the process, so the job must catch its
    // own.
    job_(t);
    {
      std::lock_guard<std::mutex> lock(m_);
      ++done_;
    }
    // Workers wait on the same condition variable as run(), so waking just one could miss the
    // caller.
    cv_.notify_all();
  }
}

bool RoundWriter::put(std::vector<std::string_view> round, bool last) {
  std::unique_lock<std::mutex> lock(m_);
  // One round at most is outstanding, and its result is in failure_ once this wait ends.
  cv_.wait(lock, [&] { return !pending_; });
  if (!failure_.ok()) return false;
  if (last && !thread_.joinable()) {
    lock.unlock();
    for (std::string_view piece : round) {
      if (piece.empty()) continue;
      Result<void> r = sink_(piece);
      if (!r) {
        lock.lock();
        failure_ = std::move(r);
        return false;
      }
    }
    return true;
  }
  round_ = std::move(round);
  pending_ = true;
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  lock.unlock();
  cv_.notify_all();
  return true;
}

Result<void> RoundWriter::finish() {
  {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return !pending_; });
    closing_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  // A repeated call, as from the destructor, finds no thread to join and gives the same result.
  return failure_;
}

void RoundWriter::run() {
  for (;;) {
    std::vector<std::string_view> round;
    {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait(lock, [&] { return pending_ || closing_; });
      // A pending round is written even when closing_ is already set.
      if (!pending_) return;
      round = std::move(round_);
    }
    Result<void> r;
    for (std::string_view piece : round) {
      if (piece.empty()) continue;
      r = sink_(piece);
      if (!r) break;
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      if (!r) failure_ = std::move(r);
      // Cleared only after the writing, because put's caller may reuse the pieces' memory from
      // then on.
      pending_ = false;
    }
    cv_.notify_all();
  }
}

errs::Error OutOfMemory(const StreamData& s) {
  return errs::Plain(fmt::format("read {}: out of memory", s.name.empty() ? "input" : s.name));
}

}  // namespace drova::stat::detail
