/*
 * Builds one key=value line per log record and writes it to a stream. Both Log overloads reduce
 * their attributes to a pointer and a count for write, which drops records below the threshold,
 * has FormatRecord build the whole line, and takes the lock only for the output. Values are first
 * turned into plain text and quoted afterwards, so one quoting rule covers messages, keys and
 * values.
 */
#include "util/logger.h"

#include <ctime>

#include <fmt/format.h>

#include "util/format.h"
#include "util/unicode.h"

namespace drova::util {
namespace {

// Scans up to the first character that would make the line ambiguous. ASCII is judged by byte, and
// only bytes from 0x80 up are decoded. A backslash alone does not count, so back\slash stays bare.
bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b <= ' ' || b == '=' || b == '"' || b == 0x7F) return true;
      ++i;
      continue;
    }
    DecodedRune r = DecodeRune(s, i);
    // An invalid byte decodes to U+FFFD with length 1; a real U+FFFD is 3 bytes.
    if ((r.rune == kRuneError && r.len == 1) || !IsPrint(r.rune)) return true;
    i += r.len;
  }
  return false;
}

void appendText(std::string& out, std::string_view s) {
  if (needsQuoting(s)) {
    out += Quote(s);
  } else {
    out += s;
  }
}

std::string valueText(const LogValue& v) {
  struct Visit {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t i) const { return fmt::format("{}", i); }
    std::string operator()(double d) const { return FormatG(d); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const std::vector<std::string>& list) const {
      // Elements are joined without quotes of their own; the caller quotes the list as a whole, so
      // {"id", "limit"} ends up as "[id limit]" because of the blank.
      std::string s = "[";
      for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) s += ' ';
        s += list[i];
      }
      s += ']';
      return s;
    }
    std::string operator()(Duration d) const { return FormatDuration(d); }
  };
  return std::visit(Visit{}, v.get());
}

// RFC 3339 local time with milliseconds: 2024-05-01T10:20:30.123+02:00, or a
// "Z" for a zero offset.
void appendTime(std::string& out, std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms_total = duration_cast<milliseconds>(t.time_since_epoch()).count();
  auto secs = ms_total / 1000;
  auto ms = ms_total % 1000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. At -1 ms,
  // secs is 0 and ms is -1; borrowing a second gives -1 and 999, which prints as 23:59:59.999.
  if (ms < 0) {
    ms += 1000;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  out += fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
    return;
  }
  // The sign is taken off before dividing, so hours and minutes are both positive: 19800 seconds
  // gives +05:30 and -18000 gives -05:00.
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  out += fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off / 60) % 60);
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only by a value outside the enumerators, which a cast can produce.
  return "INFO";
}

Logger::Logger(std::FILE* out, Level threshold, Clock now)
    : out_(out), threshold_(threshold), now_(std::move(now)) {}

std::string Logger::FormatRecord(std::chrono::system_clock::time_point t, Level level,
                                 std::string_view msg, const LogAttr* attrs, size_t n) {
  std::string line = "time=";
  appendTime(line, t);
  line += " level=";
  line += LevelName(level);
  line += " msg=";
  appendText(line, msg);
  // `attrs` is not read when `n` is 0, so it may be null then.
  for (size_t i = 0; i < n; ++i) {
    line += ' ';
    appendText(line, attrs[i].key);
    line += '=';
    appendText(line, valueText(attrs[i].value));
  }
  line += '\n';
  return line;
}

void Logger::Log(Level level, std::string_view msg, std::initializer_list<LogAttr> attrs) {
  write(level, msg, attrs.begin(), attrs.size());
}

void Logger::Log(Level level, std::string_view msg, const std::vector<LogAttr>& attrs) {
  write(level, msg, attrs.data(), attrs.size());
}

void Logger::write(Level level, std::string_view msg, const LogAttr* attrs, size_t n) {
  if (!Enabled(level) || out_ == nullptr) return;
  // The clock runs outside the lock, so one passed in must stand concurrent calls, and lines from
  // two threads may land slightly out of time order.
  auto t = now_ ? now_() : std::chrono::system_clock::now();
  std::string line = FormatRecord(t, level, msg, attrs, n);
  std::lock_guard<std::mutex> lock(mu_);
  std::fwrite(line.data(), 1, line.size(), out_);
  // Flushing under the lock hands the record to the system before the next one starts.
  std::fflush(out_);
}

}  // namespace drova::util
