// Rendering speed of the tabular and serial formats over a large list: 100,000
// rows of 10 columns of mixed types (texts, integers, fractions, booleans,
// null, a list and an object). The figure that matters is the output rate
// (bytes per second) each format sustains; the output is counted and dropped.

#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>
#include <string>

#include "json/value.h"
#include "render/document.h"
#include "render/renderer.h"

namespace {

using drova::json::Array;
using drova::json::Object;
using drova::json::Value;

// countingBuf counts what is written to it and keeps none of it.
class countingBuf : public std::streambuf {
 public:
  size_t bytes = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += static_cast<size_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    ++bytes;
    return c;
  }
};

drova::render::Document makeDocument(int rows) {
  drova::render::Document doc;
  doc.is_list = true;
  // Preferred columns are never capped, so the table shows all ten.
  doc.columns = {"id", "name", "count", "ratio", "active", "created", "note", "score", "tags", "owner"};
  doc.rows.reserve(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    Object row;
    row["id"] = "asset-" + std::to_string(100000 + i);
    row["name"] = "Host number " + std::to_string(i) + (i % 7 == 0 ? ", primary" : "");
    row["count"] = i % 1000;
    row["ratio"] = (i % 997) / 997.0;
    row["active"] = i % 3 != 0;
    row["created"] = "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + "T08:15:00Z";
    row["note"] = i % 5 == 0 ? Value() : Value("checked \"ok\" by the nightly scan");
    row["score"] = 1234567.5 + i;
    row["tags"] = Array{Value("prod"), Value(i % 2 == 0 ? "eu-west" : "us-east")};
    Object owner;
    owner["id"] = i % 50;
    owner["team"] = "ops";
    row["owner"] = std::move(owner);
    doc.rows.push_back(std::move(row));
  }
  return doc;
}

void renderFormat(benchmark::State& state, const char* format) {
  drova::render::Document doc = makeDocument(100000);
  const drova::render::Renderer* r = drova::render::Get(format);
  const drova::render::Options opts;
  size_t bytes = 0;
  for (auto _ : state) {
    countingBuf buf;
    std::ostream out(&buf);
    auto res = r->Render(out, doc, opts);
    if (!res.ok()) {
      state.SkipWithError(res.error().text().c_str());
      return;
    }
    bytes += buf.bytes;
    benchmark::DoNotOptimize(buf.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["output_MB"] = static_cast<double>(bytes) / static_cast<double>(state.iterations()) / 1e6;
}

BENCHMARK_CAPTURE(renderFormat, table, "table")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderFormat, json, "json")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderFormat, ndjson, "ndjson")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderFormat, csv, "csv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderFormat, yaml, "yaml")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
