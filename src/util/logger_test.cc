/*
 * Checks the exact text of log records, using a fixed clock and a fixed time zone so that the time
 * field is predictable. Some tests call FormatRecord directly; others send records through a
 * Logger into a memory stream and compare all that was written. Since the zone is process-wide
 * state, each test that formats a record holds a ZoneGuard for as long as it does so.
 */
#include "util/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace drova::util {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// 2024-05-01T10:20:30.045Z
const system_clock::time_point kFixed = system_clock::time_point(seconds(1714558830)) + milliseconds(45);

// Sets the process time zone for one test and restores it afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    // The old value is copied, because setenv may invalidate the pointer from getenv. `had_` tells
    // an unset variable from an empty one, which mean different things on restoring.
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);
    // Makes the C library reread TZ; localtime_r need not do so by itself.
    tzset();
  }
  ~ZoneGuard() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// Captures what a logger writes.
class Capture {
 public:
  // open_memstream keeps the addresses of `buf_` and `len_` and updates both. They are declared
  // before `f_` so that their initializers run first and cannot wipe what the call stores.
  Capture() : f_(open_memstream(&buf_, &len_)) {}
  ~Capture() {
    // Closing comes first, since the stream may still write to the buffer; afterwards the buffer
    // belongs to the caller and must be freed.
    std::fclose(f_);
    std::free(buf_);
  }
  std::FILE* file() { return f_; }
  std::string text() {
    // The buffer pointer and length are only valid after a flush, and only until the next write.
    std::fflush(f_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  std::FILE* f_;
};

TEST(Logger, WritesOneKeyValueLinePerRecord) {
  ZoneGuard tz("UTC0");
  // Declared before the logger, which borrows the stream, and so destroyed after it.
  Capture out;
  Logger log(out.file(), Level::Debug, [] { return kFixed; });
  log.Debug("dispatch ok", {{"action", "monitor.assets.list"},
                            {"params", std::vector<std::string>{"id", "limit"}},
                            {"ms", 12}});
  log.Debug("dispatch failed", {{"action", "a.b"},
                                {"params", std::vector<std::string>{}},
                                {"ms", int64_t{0}},
                                {"err", "cannot reach http://x"}});
  EXPECT_EQ(out.text(),
            "time=2024-05-01T10:20:30.045Z level=DEBUG msg=\"dispatch ok\" "
            "action=monitor.assets.list params=\"[id limit]\" ms=12\n"
            "time=2024-05-01T10:20:30.045Z level=DEBUG msg=\"dispatch failed\" "
            "action=a.b params=[] ms=0 err=\"cannot reach http://x\"\n");
}

TEST(Logger, FormatsEachAttributeType) {
  ZoneGuard tz("UTC0");
  // Covers every alternative of LogValue. The int, milliseconds and minutes go through the
  // converting constructors, and 1234567.0 shows that floats follow the six-digit exponent rule.
  const LogAttr attrs[] = {
      {"text", "plain"},     {"int", -42},           {"float", 0.5},
      {"big", 1234567.0},    {"yes", true},          {"no", false},
      {"one", std::vector<std::string>{"id"}},      {"wait", milliseconds(1500)},
      {"zero", seconds(0)},  {"long", std::chrono::minutes(10)},
  };
  EXPECT_EQ(Logger::FormatRecord(kFixed, Level::Info, "m", attrs, std::size(attrs)),
            "time=2024-05-01T10:20:30.045Z level=INFO msg=m text=plain int=-42 float=0.5 "
            "big=1.234567e+06 yes=true no=false one=[id] wait=1.5s zero=0s long=10m0s\n");
}

TEST(Logger, QuotesOnlyWhatNeedsIt) {
  ZoneGuard tz("UTC0");
  struct Case {
    std::string_view value, written;
  };
  // The backslash row stays bare although Quote would double it: it needs no quoting by itself.
  // The no-break space and the invalid byte show that the check goes beyond ASCII.
  const Case cases[] = {
      {"", R"("")"},
      {"simple", "simple"},
      {"a b", R"("a b")"},
      {"k=v", R"("k=v")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"tab\there", R"("tab\there")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"del\x7f", R"("del\x7f")"},
      {"back\\slash", "back\\slash"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"nb\xc2\xa0sp", R"("nb\u00a0sp")"},
      {"bad\xff", R"("bad\xff")"},
      {"[x]", "[x]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const LogAttr attr{"v", std::string(c.value)};
    std::string line = Logger::FormatRecord(kFixed, Level::Warn, "m", &attr, 1);
    EXPECT_EQ(line, "time=2024-05-01T10:20:30.045Z level=WARN msg=m v=" + std::string(c.written) + "\n");
  }
  // Keys follow the same quoting rule as values, and an empty message becomes "".
  const LogAttr odd_key{"my key", 1};
  EXPECT_EQ(Logger::FormatRecord(kFixed, Level::Error, "", &odd_key, 1),
            "time=2024-05-01T10:20:30.045Z level=ERROR msg=\"\" \"my key\"=1\n");
}

TEST(Logger, TimeIsLocalWithOffset) {
  struct Case {
    const char* tz;
    std::string_view want;
  };
  // POSIX zone strings count hours west of Greenwich, so "IST-5:30" lies east and prints +05:30,
  // while "EST5" prints -05:00.
  const Case cases[] = {
      {"UTC0", "time=2024-05-01T10:20:30.045Z "},
      {"IST-5:30", "time=2024-05-01T15:50:30.045+05:30 "},
      {"EST5", "time=2024-05-01T05:20:30.045-05:00 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    // Scoped to one pass, so the zone is restored before the next row sets its own.
    ZoneGuard tz(c.tz);
    std::string line = Logger::FormatRecord(kFixed, Level::Debug, "m", nullptr, 0);
    EXPECT_EQ(line.substr(0, c.want.size()), c.want);
  }
  ZoneGuard tz("UTC0");
  // Milliseconds are truncated, and a time before 1970 still borrows correctly.
  auto before_epoch = system_clock::time_point(milliseconds(-1));
  // 29 characters cover "time=" and the 24 of the timestamp.
  EXPECT_EQ(Logger::FormatRecord(before_epoch, Level::Debug, "m", nullptr, 0).substr(0, 29),
            "time=1969-12-31T23:59:59.999Z");
}

TEST(Logger, ThresholdDropsLowerLevels) {
  ZoneGuard tz("UTC0");
  Capture out;
  Logger log(out.file(), Level::Warn, [] { return kFixed; });
  EXPECT_FALSE(log.Enabled(Level::Debug));
  EXPECT_TRUE(log.Enabled(Level::Error));
  log.Debug("hidden", {{"a", 1}});
  log.Log(Level::Info, "hidden too");
  log.Log(Level::Warn, "shown");
  // Comparing the whole output also proves that the two lower records left nothing behind, and
  // that a record exactly at the threshold is written.
  EXPECT_EQ(out.text(), "time=2024-05-01T10:20:30.045Z level=WARN msg=shown\n");
}

}  // namespace
}  // namespace drova::util
