/*
 * Turns command-line text and piped lines into values for a request. collectArgs walks the
 * capability's parameters, picks the source of each (flag, -file companion or default) and passes
 * flag and default text through coerce, which leaves numbers to the two leading-prefix parsers.
 * stdinParam finds the parameter marked "-", and readLines splits an input stream into distinct
 * values. Bad flags come back as usage errors, failures while reading lines as runtime errors.
 * ParamFlags needs an entry for each parameter whose flag was given, since the lookups use at(),
 * which throws on a missing name.
 */
#include "command/params.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "client/client.h"
#include "render/document.h"
#include "util/file.h"
#include "util/format.h"
#include "util/text.h"

namespace drova::command {
namespace {

constexpr size_t kMaxLine = 8 * 1024 * 1024;

Error usage(std::string msg) { return Error{Kind::Usage, std::move(msg)}; }

// A decimal integer at the start of the text: blanks, a sign, digits; what
// follows the digits is ignored.
std::optional<int64_t> leadingInteger(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  size_t start = i;
  unsigned long long mag = 0;
  // The negative side reaches one further: 9223372036854775808 is a valid magnitude only after a
  // minus sign.
  const unsigned long long limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    auto d = static_cast<unsigned long long>(s[i] - '0');
    // Tested before multiplying, so mag never wraps. With mag at 922337203685477580 and no minus
    // sign, a next digit 7 passes and 8 gives no value.
    if (mag > (limit - d) / 10) return std::nullopt;
    mag = mag * 10 + d;
    ++i;
  }
  if (i == start) return std::nullopt;
  // The largest negative magnitude does not fit in int64_t before negation, so INT64_MIN is
  // returned directly.
  if (neg) return mag == limit ? INT64_MIN : -static_cast<int64_t>(mag);
  return static_cast<int64_t>(mag);
}

std::optional<double> leadingNumber(const std::string& s) {
  const char* begin = s.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a stale value must go
  // first.
  errno = 0;
  double d = std::strtod(begin, &end);
  if (end == begin) return std::nullopt;
  // 1e999 overflows to infinity and is refused; a number too small to represent may also set
  // ERANGE, but its tiny or zero result is kept.
  if (errno == ERANGE && std::isinf(d)) return std::nullopt;
  return d;
}

}  // namespace

Result<json::Value> coerce(const std::string& text, const manifest::Param& p) {
  std::string flag = client::FlagName(p.Name);
  if (p.Type == "integer") {
    auto n = leadingInteger(text);
    if (!n) return usage(fmt::format("--{} expects an integer, got {}", flag, util::Quote(text)));
    return json::Value(static_cast<double>(*n));
  }
  if (p.Type == "number") {
    auto d = leadingNumber(text);
    if (!d) return usage(fmt::format("--{} expects a number, got {}", flag, util::Quote(text)));
    return json::Value(*d);
  }
  if (p.Type == "object" || p.Type == "array") {
    auto v = json::Parse(text);
    if (!v.ok()) {
      Error e = errs::Wrap(Kind::Usage,
                           fmt::format("--{} expects JSON, got {}", flag, util::Quote(text)),
                           v.error());
      e.hint = R"(example: --query '{"status":"active"}')";
      return e;
    }
    return std::move(v).value();
  }
  // Strings, and any type not handled above, pass through unchanged.
  return json::Value(text);
}

Result<json::Object> collectArgs(const cli::Command& cmd, const ParamFlags& f,
                                 const manifest::Capability& cap) {
  json::Object args;
  for (const auto& p : cap.Params) {
    std::string flag = client::FlagName(p.Name);
    if (p.Type == "boolean") {
      if (cmd.FlagChanged(flag)) args[p.Name] = f.flags.at(p.Name);
      continue;
    }
    if (p.Type == "string" && cmd.FlagChanged(flag + "-file")) {
      if (cmd.FlagChanged(flag)) {
        return usage(fmt::format("--{} and --{}-file are mutually exclusive", flag, flag));
      }
      auto content = util::ReadAnyFile(std::string(util::TrimAsciiSpace(f.files.at(p.Name))));
      if (!content.ok()) {
        return errs::Wrap(Kind::Usage, fmt::format("--{}-file: {}", flag, content.error().text()),
                          content.error());
      }
      args[p.Name] = std::move(content).value();
      continue;
    }
    std::string text;
    if (cmd.FlagChanged(flag)) {
      text = f.text.at(p.Name);
    } else {
      // A default is turned into text and back through coerce, so it meets the same conversion as
      // a flag. Empty default text leaves the parameter out, whereas a flag given as empty still
      // reaches coerce.
      text = p.Default ? render::Cell(*p.Default) : "";
      if (text.empty()) continue;
    }
    auto v = coerce(text, p);
    if (!v.ok()) return std::move(v).error();
    args[p.Name] = std::move(v).value();
  }
  return args;
}

Result<util::Duration> parseMaxWait(const std::string& text) {
  if (text.empty()) return util::Duration{0};
  auto d = util::ParseDuration(text);
  if (!d.ok()) return usage(fmt::format("invalid --max-wait {}", util::Quote(text)));
  return *d;
}

Result<std::string> stdinParam(const cli::Command& cmd, const ParamFlags& f,
                               const manifest::Capability& cap) {
  std::vector<std::string> marked;
  for (const auto& p : cap.Params) {
    if (p.Type == "boolean") continue;
    if (!cmd.FlagChanged(client::FlagName(p.Name))) continue;
    if (util::TrimAsciiSpace(f.text.at(p.Name)) == "-") marked.push_back(p.Name);
  }
  if (marked.empty()) return std::string();
  if (marked.size() > 1) {
    return usage(fmt::format("only one parameter can read stdin, got {}", util::Join(marked, ", ")));
  }
  return marked[0];
}

Result<std::vector<std::string>> readLines(std::FILE* in) {
  std::vector<std::string> kept;
  std::set<std::string, std::less<>> seen;
  // The "#" test comes before decoding, so the line "#7" in quotation marks yields the value #7.
  // Duplicates are judged after decoding: abc with and without quotation marks counts once, and a
  // quoted empty string is dropped.
  auto keepLine = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = util::TrimAsciiSpace(line);
    if (t.empty() || t[0] == '#') return;
    std::string value(t);
    // The size test keeps a lone quotation mark from counting as both ends. Quoted text that does
    // not parse as a JSON string is kept as it stands, quotation marks included.
    if (t.size() > 1 && t.front() == '"' && t.back() == '"') {
      auto decoded = json::Parse(t);
      if (decoded.ok() && decoded->isString()) value = std::string(util::TrimAsciiSpace(decoded->asString()));
    }
    if (value.empty() || seen.contains(value)) return;
    seen.insert(value);
    kept.push_back(std::move(value));
  };
  auto tooLong = [](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line.size() > kMaxLine;
  };
  auto lineError = [] {
    return errs::Wrap(Kind::Runtime, "read stdin", errs::Plain("token too long"));
  };
  // Holds the part of a line carried over from earlier reads. A line lying wholly inside one 64
  // KiB read is handed on without this copy and needs no length test, being far below kMaxLine.
  std::string pending;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), in);
    if (n == 0) {
      if (std::ferror(in)) {
        return errs::Wrap(Kind::Runtime, "read stdin", errs::Plain(std::strerror(errno)));
      }
      break;
    }
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') continue;
      if (pending.empty()) {
        keepLine(std::string_view(buf.data() + start, i - start));
      } else {
        pending.append(buf.data() + start, i - start);
        if (tooLong(pending)) return lineError();
        keepLine(pending);
        pending.clear();
      }
      start = i + 1;
    }
    // Keeps the unfinished tail, which is empty when the read ended on a newline. Testing the size
    // after each read stops an endless line from filling memory.
    pending.append(buf.data() + start, n - start);
    // The carriage return of a CRLF ending may still be pending.
    if (pending.size() > kMaxLine + 1) return lineError();
  }
  if (tooLong(pending)) return lineError();
  // The last line may end without a newline and still counts.
  if (!pending.empty()) keepLine(pending);
  return kept;
}

}  // namespace drova::command
