#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "util/duration.h"

namespace drova::util {

// Record levels; a logger writes the records at or above its threshold.
enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// LogValue is the value of one record attribute: text, an integer, a float, a
// boolean, a list of texts or a duration.
class LogValue {
 public:
  using Variant = std::variant<std::string, int64_t, double, bool, std::vector<std::string>, Duration>;

  LogValue(std::string s) : v_(std::move(s)) {}  // NOLINT
  LogValue(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  LogValue(const char* s) : v_(std::string(s)) {}  // NOLINT
  LogValue(bool b) : v_(b) {}  // NOLINT
  LogValue(double d) : v_(d) {}  // NOLINT
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  LogValue(I i) : v_(static_cast<int64_t>(i)) {}  // NOLINT
  LogValue(std::vector<std::string> list) : v_(std::move(list)) {}  // NOLINT
  template <class Rep, class Period>
  LogValue(std::chrono::duration<Rep, Period> d)  // NOLINT
      : v_(std::chrono::duration_cast<Duration>(d)) {}

  const Variant& get() const { return v_; }

 private:
  Variant v_;
};

struct LogAttr {
  std::string key;
  LogValue value;
};

// Logger writes structured records, one line each, to a stream:
//   time=2024-05-01T10:20:30.123+02:00 level=DEBUG msg="dispatch ok" action=a.b params="[id limit]" ms=12
// `time` is local time in RFC 3339 form with milliseconds. A key or value is
// written as a double-quoted literal when it is empty or holds a blank, "=", a
// double quote, or a control or non-printing character. A list is written as
// its elements in square brackets, separated by blanks. Safe for concurrent
// use: each record is written with one call under a lock.
class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `out` is borrowed and must outlive the logger. Without `now` the system
  // clock is read.
  Logger(std::FILE* out, Level threshold, Clock now = nullptr);

  bool Enabled(Level level) const { return static_cast<int>(level) >= static_cast<int>(threshold_); }

  void Log(Level level, std::string_view msg, std::initializer_list<LogAttr> attrs = {});
  void Log(Level level, std::string_view msg, const std::vector<LogAttr>& attrs);
  void Debug(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) {
    Log(Level::Debug, msg, attrs);
  }

  // FormatRecord gives the line of one record, line break included.
  static std::string FormatRecord(std::chrono::system_clock::time_point t, Level level,
                                  std::string_view msg, const LogAttr* attrs, size_t n);

 private:
  void write(Level level, std::string_view msg, const LogAttr* attrs, size_t n);

  std::FILE* out_;
  Level threshold_;
  Clock now_;
  std::mutex mu_;
};

// The level names DEBUG, INFO, WARN and ERROR.
std::string_view LevelName(Level level);

}  // namespace drova::util
