// Answers never depend on the number of threads, nor on the form of the stream.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <thread>

#include "stat/ops.h"
#include "stat/rows.h"
#include "stat/scan.h"
#include "stat/temp_file_test.h"

namespace drova::stat {
namespace {

// A stream with repeats, absent and odd values, objects, arrays and a record
// the fast parser hands on (-0).
std::string records(int n) {
  std::mt19937 rng(42);
  std::string out;
  for (int i = 0; i < n; ++i) {
    const auto r = static_cast<unsigned>(rng());
    out += "{\"id\":" + std::to_string(i) + ",\"g\":\"G" + std::to_string(r % 17) + "\"";
    if (r % 5 != 0) out += ",\"h\":\"h" + std::to_string(rng() % 300) + "\"";
    if (r % 7 == 0) out += ",\"h\":null";
    out += ",\"o\":{\"n\":" + std::to_string(rng() % 50) + ",\"v\":\"http://host" + std::to_string(rng() % 40) + "/p\"}";
    if (r % 3 == 0) out += ",\"a\":[" + std::to_string(r % 4) + ",\"x\"]";
    if (r % 11 == 0) out += ",\"m\":-0";
    if (r % 13 == 0) out += ",\"id.x\":1";
    out += "}\n";
    if (r % 19 == 0) out += "null\n";
  }
  return out;
}

std::string answers(const Stream& s) {
  std::string out;
  auto table = [&](const Table& t) {
    for (const json::Value& row : t.rows) out += json::Write(row) + "\n";
  };
  Result<std::vector<Group>> c = Count(s, {"g", "o.n"}, "h");
  // Thousands of groups: looked up a batch at a time once there are many.
  Result<std::vector<Group>> many = Count(s, {"o.v", "h"}, "id");
  if (!many) return "error";
  table(CountTable(*many, WithDistinct::Yes));
  Result<std::vector<Group>> d = Distribute(s, "h");
  Result<DistinctSummary> dd = Distinct(s, "o", ListValues::Yes);
  Result<std::vector<Field>> sc = Schema(s, 4);
  if (!c || !d || !dd || !sc) return "error";
  table(CountTable(*c, WithDistinct::Yes));
  table(DistributeTable(*d));
  table(DistinctTable(*dd, ListValues::Yes));
  table(SchemaTable(*sc));
  Result<KeySet> left = keySet(s, "o.v", Fold::Yes);
  Result<KeySet> right = keySet(s, "h", Fold::No);
  if (!left || !right) return "error";
  table(JoinTable(Join(*left, *right, JoinList::OnlyLeft), JoinList::OnlyLeft));
  auto sink = [&](std::string_view b) -> Result<void> {
    out.append(b);
    return {};
  };
  if (!Filter(s, "h", "contains", "H1", sink)) return "error";
  Result<Pattern> p = Pattern::Compile("host([0-9])");
  if (!p || !Extract(s, "o.v", *p, "d", sink)) return "error";
  return out;
}

TEST(Parallel, SameAnswersOnAnyNumberOfThreads) {
  const std::string text = records(30000);
  Stream s = Stream::FromText(text);
  s.setThreads(1);
  const std::string want = answers(s);
  ASSERT_NE(want, "error");
  for (unsigned n : {2U, 3U, 8U}) {
    SCOPED_TRACE(n);
    s.setThreads(n);
    EXPECT_EQ(answers(s), want);
  }
}

TEST(Parallel, ArrayFormGivesTheSameAnswers) {
  const std::string text = records(3000);
  std::string array = "[\n";
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    array += (at == 0 ? "" : ",\n") + text.substr(at, nl - at);
    at = nl + 1;
  }
  array += "\n]";
  Stream lines = Stream::FromText(text);
  Stream arr = Stream::FromText(array);
  arr.setThreads(3);
  EXPECT_EQ(answers(arr), answers(lines));
}

TEST(Parallel, FirstFaultWinsWhateverTheRun) {
  std::string text = records(20000);
  const size_t at = text.size() / 3;
  const size_t line_start = text.rfind('\n', at) + 1;
  text.insert(line_start, "{oops}\n");
  text += "[1]\n";
  const size_t line = static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(line_start), '\n')) + 1;
  Stream s = Stream::FromText(text);
  for (unsigned n : {1U, 2U, 5U}) {
    s.setThreads(n);
    Result<std::vector<Field>> r = Schema(s, 4);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().msg, "line " + std::to_string(line) +
                                 " is not valid JSON: invalid character 'o' looking for beginning of object key string");
  }
}

// A stream read from its file goes through a buffer a part at a time: a
// line across the end of a part, a line longer than the buffer (and one
// longer than the blocks of lines parsed together), blank and CRLF lines and
// a last line without a line feed change no answer and no fault; nor does a
// file read from where its offset stands.
TEST(Parallel, AFileGivesTheAnswersOfItsText) {
  std::string text = records(30000);
  const size_t mid = text.find('\n', text.size() / 2) + 1;
  const std::string long_value(detail::ReadBuffer::kSize * 3 / 2, 'x');
  text.insert(mid, "{\"id\":-1,\"g\":\"G1\",\"o\":{\"n\":1,\"v\":\"http://host1/" + long_value +
                       "\"}}\n  \n{\"id\":-2,\"h\":\"H10\"}\r\n");
  text.insert(text.find('\n', text.size() / 4 * 3) + 1, "{\"id\":-4,\"h\":\"" + std::string(size_t{1} << 20, 'y') + "\"}\n");
  text += "{\"id\":-3,\"h\":\"H1\"}";
  const auto same = [](const Stream& a, const Stream& b) {
    const std::string x = answers(a);
    const std::string y = answers(b);
    EXPECT_NE(x, "error");
    EXPECT_TRUE(x == y) << "first difference at byte "
                        << std::mismatch(x.begin(), x.end(), y.begin(), y.end()).first - x.begin();
  };
  test_support::TempFile f(text);
  for (unsigned n : {1U, 2U, 3U}) {
    SCOPED_TRACE(n);
    Stream t = Stream::FromText(text);
    Result<Stream> r = readNDJSONFile(f.path());
    ASSERT_TRUE(r.ok());
    t.setThreads(n);
    r->setThreads(n);
    same(*r, t);
  }

  const size_t from = text.find('\n', text.size() / 4) + 1;
  const int fd = ::open(f.path().c_str(), O_RDONLY);
  ASSERT_EQ(::lseek(fd, static_cast<off_t>(from), SEEK_SET), static_cast<off_t>(from));
  Stream rest = readNDJSON(fd, "f");
  ::close(fd);
  Stream rest_text = Stream::FromText(text.substr(from));
  rest.setThreads(2);
  rest_text.setThreads(2);
  same(rest, rest_text);

  // A pipe is read into memory that grows as the text arrives.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::thread feed([&] {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t w = ::write(p[1], text.data() + done, text.size() - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    ::close(p[1]);
  });
  Stream piped = readNDJSON(p[0], "");
  feed.join();
  ::close(p[0]);
  Stream whole = Stream::FromText(text);
  piped.setThreads(2);
  whole.setThreads(2);
  same(piped, whole);

  // A fault after the long line: the same line named. Extract, which
  // writes the records before it ahead, writes none of them.
  text.insert(text.find('\n', mid + long_value.size()) + 1, "{oops}\n");
  test_support::TempFile bad(text);
  Result<Pattern> pattern = Pattern::Compile("host([0-9])");
  ASSERT_TRUE(pattern.ok());
  for (unsigned n : {1U, 2U}) {
    Result<Stream> r = readNDJSONFile(bad.path());
    ASSERT_TRUE(r.ok());
    Stream t = Stream::FromText(text);
    r->setThreads(n);
    t.setThreads(n);
    Result<std::vector<Field>> from_file = Schema(*r, 4);
    Result<std::vector<Field>> from_text = Schema(t, 4);
    ASSERT_FALSE(from_file.ok());
    ASSERT_FALSE(from_text.ok());
    EXPECT_EQ(from_file.error().msg, from_text.error().msg);
    size_t written = 0;
    auto sink = [&](std::string_view b) -> Result<void> {
      written += b.size();
      return {};
    };
    Result<void> x = Extract(*r, "o.v", *pattern, "d", sink);
    ASSERT_FALSE(x.ok());
    EXPECT_EQ(x.error().msg, from_text.error().msg);
    EXPECT_EQ(written, 0U);
  }
}

}  // namespace
}  // namespace drova::stat

namespace drova::stat {
namespace {

TEST(Crew, RunsEveryJobOnceARoundAndReturnsWhenAllAreDone) {
  std::array<int, 3> runs{};
  detail::Crew crew(3, [&](unsigned t) { ++runs[t]; });
  for (int round = 1; round <= 200; ++round) {
    crew.run();
    ASSERT_EQ(runs, (std::array<int, 3>{round, round, round}));
  }
}

TEST(RoundWriter, WritesRoundsInOrderAndStopsAtTheFirstFailedWrite) {
  // Rounds written on the writer's thread, one after another, in order; the
  // pieces of a round stay valid only until the next round is handed over.
  std::string got;
  detail::Sink sink = [&](std::string_view b) -> Result<void> {
    got.append(b);
    return {};
  };
  std::string want;
  {
    detail::RoundWriter w(sink);
    std::array<std::string, 2> sets;
    for (int round = 0; round < 50; ++round) {
      std::string& text = sets[static_cast<size_t>(round) % 2];
      text = "r" + std::to_string(round) + ";";
      want += text + text;
      ASSERT_TRUE(w.put({text, {}, text}, round == 49));
    }
    EXPECT_TRUE(w.finish().ok());
  }
  EXPECT_EQ(got, want);

  // A failed write is the answer; no round after it is written.
  got.clear();
  int writes = 0;
  detail::Sink failing = [&](std::string_view b) -> Result<void> {
    if (++writes == 3) return errs::Plain("write /dev/stdout: broken pipe");
    got.append(b);
    return {};
  };
  detail::RoundWriter w(failing);
  int handed = 0;
  for (; handed < 10 && w.put({"a", "b"}, false); ++handed) {
  }
  EXPECT_LT(handed, 10);
  Result<void> r = w.finish();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().msg, "write /dev/stdout: broken pipe");
  EXPECT_EQ(got, "ab");

  // A stream that is one round is written on the caller's thread, and its
  // failure is the answer too.
  writes = 0;
  got.clear();
  detail::RoundWriter once(failing);
  EXPECT_FALSE(once.put({"x", "y", "z"}, true));
  EXPECT_EQ(got, "xy");
  EXPECT_FALSE(once.finish().ok());
}

struct ThrowingWorker {
  size_t seen = 0;
  template <class V>
  void add(detail::Span, V) {
    if (++seen == 50) throw std::bad_alloc();
  }
};

struct SpanWorker {
  std::vector<detail::Span> spans;
  template <class V>
  void add(detail::Span sp, V) {
    spans.push_back(sp);
  }
};

TEST(Parallel, RunningOutOfMemoryOnAnyThreadIsTheReadFailure) {
  const std::string text = records(4000);
  for (unsigned n : {1U, 2U, 4U}) {
    SCOPED_TRACE(n);
    Stream s = Stream::FromText(text);
    s.setThreads(n);
    const detail::StreamData& d = detail::StreamAccess::get(s);
    auto walked = detail::Walk<ThrowingWorker>(d, [](size_t) { return ThrowingWorker{}; });
    ASSERT_FALSE(walked.ok());
    EXPECT_EQ(walked.error().text(), "read input: out of memory");

    auto collected = detail::Walk<SpanWorker>(d, [](size_t) { return SpanWorker{}; });
    ASSERT_TRUE(collected.ok());
    detail::Spans spans;
    for (const SpanWorker& w : *collected) spans.insert(spans.end(), w.spans.begin(), w.spans.end());
    size_t written = 0;
    Result<void> r = detail::WriteSpans(
        d, spans, [](std::string_view, detail::OutBuf&) { return false; },
        [](auto, detail::OutBuf&) { throw std::bad_alloc(); },
        [&](std::string_view b) -> Result<void> {
          written += b.size();
          return {};
        });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "read input: out of memory");
    EXPECT_EQ(written, 0U);
  }
}

// A process held to fewer cores (taskset, a container's CPU set) splits a
// large stream into no more runs than it has cores.
TEST(Parallel, RunsAreNoMoreThanTheCoresTheProcessMayUse) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  int core = 0;
  while (!CPU_ISSET(core, &saved)) ++core;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  Stream s = Stream::FromText(records(60000));  // past the size walked on one thread
  const unsigned runs = detail::RunCount(detail::StreamAccess::get(s));
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(runs, 1U);
  if (CPU_COUNT(&saved) >= 2) {
    EXPECT_GE(detail::RunCount(detail::StreamAccess::get(s)), 2U);
  }
}

// The helpers of a walk are each moved to a core of their own among those
// the process may use, and left free to move from there: none stays held to
// one core.
TEST(Parallel, HelpersStartOnCoresOfTheirOwn) {
  cpu_set_t mask;
  ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
  const int cores = CPU_COUNT(&mask);
  const detail::Spread spread;
  std::vector<int> placed;
  for (unsigned t = 1; t < static_cast<unsigned>(std::min(cores, 4)); ++t) {
    int core = -2;
    cpu_set_t after;
    CPU_ZERO(&after);
    std::thread helper([&] {
      core = spread.place(t);
      ASSERT_EQ(::sched_getaffinity(0, sizeof after, &after), 0);
    });
    helper.join();
    EXPECT_TRUE(CPU_EQUAL(&after, &mask)) << "helper " << t << " left held to one core";
    ASSERT_GE(core, 0);
    EXPECT_TRUE(CPU_ISSET(core, &mask));
    placed.push_back(core);
  }
  std::sort(placed.begin(), placed.end());
  EXPECT_EQ(std::adjacent_find(placed.begin(), placed.end()), placed.end()) << "two helpers on one core";
  if (cores < 2) {
    std::thread helper([&] { EXPECT_EQ(spread.place(1), -1); });
    helper.join();
  }
}

}  // namespace
}  // namespace drova::stat
