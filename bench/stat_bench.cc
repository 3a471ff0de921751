// The stat operations over a generated findings stream held in memory, on
// one thread and on every core. bench/stat/run times the whole commands
// against other tools; this isolates the operations from reading and output.
//
// STAT_BENCH_FILE names an NDJSON file to use instead of the generated stream
// (bench/stat/gen.py writes a realistic one).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "stat/ops.h"

namespace {

using drova::Result;
using namespace drova::stat;

// A findings stream like bench/stat/gen.py writes: nested data, scoring and
// src objects, arrays, a third of the records repeating an earlier finding,
// one in ten without scoring.priority.
std::string generate(int records) {
  // The engine starts from a fixed seed, so separate runs of one build time their operations on
  // the same records.
  std::mt19937 engine(7);
  // mt19937 yields 32-bit values in a type that may be wider; the cast gives snprintf's %08x the
  // width it expects.
  auto rng = [&] { return static_cast<uint32_t>(engine()); };
  auto pick = [&](std::initializer_list<const char*> l) { return *(l.begin() + rng() % l.size()); };
  std::vector<std::string> hashes, values;
  std::string out;
  char buf[64];
  for (int i = 0; i < records; ++i) {
    // f indexes both hashes and values, so the two vectors must grow together: a repeated finding
    // then carries the same hash and the same value as its first appearance. The emptiness test
    // comes first because rng() % 0 would be undefined on the first record.
    size_t f;
    if (!hashes.empty() && rng() % 3 == 0) {
      f = rng() % hashes.size();
    } else {
      // Four words of eight hex digits make 32 characters plus the terminator, which fits the 64
      // bytes of buf.
      snprintf(buf, sizeof buf, "%08x%08x%08x%08x", rng(), rng(), rng(), rng());
      hashes.emplace_back(buf);
      std::string host = std::string(pick({"api", "shop", "mail", "vpn", "dev", "cdn", "auth"})) +
                         std::to_string(rng() % 60) + "." + pick({"example.com", "example.net", "corp.example"});
      // One scheme in four is empty, giving values such as "api12.example.com/login" that the
      // pattern in BM_Extract cannot match.
      values.push_back(std::string(pick({"https://", "tcp://", "git://", ""})) + host + "/" + pick({"", "login", "v1/users"}));
      f = hashes.size() - 1;
    }
    // The pieces go in without JSON escaping, which holds only while the word lists above contain
    // no quotes, backslashes or control characters. The score is two digits joined by a point,
    // such as 7.3, and the closing line feed ends the record.
    out += "{\"id\":\"FND-" + std::to_string(i) + "\",\"hash\":\"" + hashes[f] + "\",\"classification\":\"" +
           pick({"subdomain", "url", "ip", "port", "technology"}) + "\",\"data\":{\"value\":\"" + values[f] +
           "\",\"title\":\"Finding on " + values[f] + "\",\"attributes\":{\"port\":" + pick({"80", "443", "8080"}) +
           ",\"tls\":" + pick({"true", "false"}) + "}},\"scoring\":{\"score\":" + std::to_string(rng() % 10) + "." + std::to_string(rng() % 10) +
           (rng() % 10 == 0 ? std::string() : std::string(",\"priority\":\"") + pick({"High", "Medium", "Low", "Info"}) + "\"") +
           "},\"src\":{\"flowId\":\"FLW-" + std::to_string(rng() % 40) + "\"},\"tags\":[\"" + pick({"web", "dns", "tls"}) + "\"]}\n";
  }
  return out;
}

// The text is made on the first call and kept for the whole process, so run can ask for its size
// without generating or reading it again.
const std::string& input() {
  static const std::string text = [] {
    if (const char* path = std::getenv("STAT_BENCH_FILE")) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
    }
    return generate(200000);
  }();
  return text;
}

// All benchmarks share this one stream, and the thread count stays set on it between them; each
// run therefore sets its own count before timing.
Stream& stream(unsigned threads) {
  static Stream s = Stream::FromText(input());
  s.setThreads(threads);
  return s;
}

// Fetching the stream before the loop keeps its construction out of the timing. op returns whether
// the operation succeeded; its result is already destroyed by then, so freeing it is part of the
// measured time.
template <class F>
void run(benchmark::State& state, F&& op) {
  Stream& s = stream(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    if (!op(s)) state.SkipWithError("operation failed");
  }
  // Each iteration counts as one pass over the whole input, whatever the operation reads or emits,
  // so the rates of different operations compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input().size()));
}

// Reports success for each block, so the operation runs to its end, while DoNotOptimize keeps the
// block's pointer in use.
Sink discard() {
  return [](std::string_view b) -> Result<void> {
    benchmark::DoNotOptimize(b.data());
    return {};
  };
}

void BM_Schema(benchmark::State& state) {
  run(state, [](const Stream& s) { return Schema(s, kDefaultSchemaDepth).ok(); });
}
void BM_Count(benchmark::State& state) {
  run(state, [](const Stream& s) { return Count(s, {"src.flowId"}, "hash").ok(); });
}
void BM_Distinct(benchmark::State& state) {
  run(state, [](const Stream& s) { return Distinct(s, "hash", ListValues::No).ok(); });
}
void BM_Distribute(benchmark::State& state) {
  run(state, [](const Stream& s) { return Distribute(s, "scoring.priority").ok(); });
}
void BM_Filter(benchmark::State& state) {
  run(state, [](const Stream& s) { return Filter(s, "classification", "eq", "subdomain", discard()).ok(); });
}
void BM_Extract(benchmark::State& state) {
  static const Pattern pattern = std::move(Pattern::Compile("^[a-z]+://([^/]+)").value());
  run(state, [](const Stream& s) { return Extract(s, "data.value", pattern, "host", discard()).ok(); });
}
void BM_KeySet(benchmark::State& state) {
  run(state, [](const Stream& s) { return keySet(s, "data.value", Fold::Yes).ok(); });
}

// Arg: threads (0: every core).
BENCHMARK(BM_Schema)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// Each Arg reaches run as state.range(0). Wall time is used because the CPU time of the main
// thread would leave out work done on other threads.
BENCHMARK(BM_Count)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Distinct)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Distribute)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Filter)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Extract)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeySet)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
