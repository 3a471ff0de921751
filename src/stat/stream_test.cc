/*
 * Decodes whole inputs and compares the text that comes out, or the error message, with the wanted
 * string. In-memory inputs go through FromText and readAll, files and descriptors through the read
 * functions and recordsOf. Both helpers end in ReadRecords, because a faulty record or a failed
 * read surfaces there and not when the Stream is made. Failing to open a path, or being handed a
 * character device as standard input, is different: the call that should give the Stream fails
 * itself.
 */
#include "stat/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "stat/temp_file_test.h"

namespace drova::stat {
namespace {

// The records of `input` as canonical JSON lines, or "error: " and the message.
std::string readAll(std::string_view input) {
  Stream s = Stream::FromText(input);
  Result<std::vector<Record>> r = ReadRecords(s);
  // The prefix keeps the two sorts of failure apart in one string: "plain: " for the line limit,
  // "error: " for bad JSON. A change of sort therefore fails a test even when the message stays
  // the same.
  if (!r) return (r.error().plain ? "plain: " : "error: ") + r.error().msg;
  std::string out;
  for (const Record& rec : *r) out += json::Write(rec) + "\n";
  return out;
}

// The wanted text is what json::Write gives, not the input's own spelling: white space between
// tokens goes, and the 30-digit integer comes back as the double 1.2345678901234568e+29. Input
// without records gives the empty string and no error.
TEST(ReadNDJSON, Forms) {
  struct Case {
    std::string name;
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"only blank lines", "\n \t\r\n\n", ""},
      {"ndjson", "{\"a\":1}\n{\"b\":2}", "{\"a\":1}\n{\"b\":2}\n"},
      {"crlf and blank lines", "\r\n{\"a\":1}\r\n\r\n{\"a\":2}\r\n", "{\"a\":1}\n{\"a\":2}\n"},
      {"null line is a null record", "null\n{}\n", "null\n{}\n"},
      {"unicode white space around a line", "\u00a0{\"a\":1}\u2003\n", "{\"a\":1}\n"},
      {"array", "  \n[ {\"a\":1} ,null,{}]", "{\"a\":1}\nnull\n{}\n"},
      {"empty array", "[]", ""},
      {"blank array", "[ \n ]", ""},
      {"nothing after the array is read", "[{\"a\":1}] {oops", "{\"a\":1}\n"},
      {"strings hold brackets and commas", "[{\"a\":\"],[\\\"\"}]", "{\"a\":\"],[\\\"\"}\n"},
      {"invalid UTF-8 reads as U+FFFD", "{\"a\":\"x\xffy\"}", "{\"a\":\"x\xef\xbf\xbdy\"}\n"},
      {"negative zero keeps its sign", "{\"a\":-0}", "{\"a\":-0}\n"},
      {"integers beyond 64 bits", "{\"a\":123456789012345678901234567890}", "{\"a\":1.2345678901234568e+29}\n"},
      {"last duplicate wins", "{\"a\":1,\"a\":2}", "{\"a\":2}\n"},
  };
  // SCOPED_TRACE puts the case's name into a failure message, and EXPECT lets the remaining cases
  // run after a mismatch.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readAll(c.input), c.want);
  }
}

// One fault hides all the good records around it, since ReadRecords gives either every record or
// an error. The cases pin which fault wins: in "[5,{x}]" the 5 has the wrong shape and comes
// first, yet the syntax error at x is reported, because the array's syntax is judged as a whole.
TEST(ReadNDJSON, Faults) {
  struct Case {
    std::string name;
    std::string input;
    std::string want;
  };
  const std::string deep_line = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The binary case passes its length, 4, because the bytes hold a NUL at which a plain C string
  // would end.
  const Case cases[] = {
      {"lines count from the first non-blank character", "\n\n{bad\n",
       "error: line 1 is not valid JSON: invalid character 'b' looking for beginning of object key string"},
      {"blank lines in the middle count", "{}\n\n5\n", "error: line 3 is not valid JSON: expected a JSON object, found a number"},
      {"text after the object", "{} {}", "error: line 1 is not valid JSON: invalid character '{' after top-level value"},
      {"truncated line", "{}\n{\"a\":", "error: line 2 is not valid JSON: unexpected end of JSON input"},
      {"an array line", "{}\n[1]", "error: line 2 is not valid JSON: expected a JSON object, found an array"},
      {"binary garbage", std::string("\x01\x02\x00\xfe", 4), "error: line 1 is not valid JSON: invalid character '\\x01' looking for beginning of value"},
      {"deep nesting", "{}\n" + deep_line, "error: line 2 is not valid JSON: exceeded max depth"},
      {"array element of the wrong shape", "[{},5]", "error: input is not valid JSON: expected a JSON object, found a number"},
      {"syntax anywhere beats shape", "[5,{x}]",
       "error: input is not valid JSON: invalid character 'x' looking for beginning of object key string"},
      {"missing comma", "[{} {}]", "error: input is not valid JSON: invalid character '{' after array element"},
      {"trailing comma", "[{},]", "error: input is not valid JSON: invalid character ']' looking for beginning of value"},
      {"leading comma", "[,{}]", "error: input is not valid JSON: invalid character ',' looking for beginning of value"},
      {"a brace cannot close the array", "[{}}", "error: input is not valid JSON: invalid character '}' after array element"},
      {"mismatched brackets", "[{]}", "error: input is not valid JSON: invalid character ']' looking for beginning of object key string"},
      {"truncated array", "[{}", "error: input is not valid JSON: unexpected end of JSON input"},
      {"truncated element", "[{},{\"a\":", "error: input is not valid JSON: unexpected end of JSON input"},
      {"deep array", "[" + std::string(100000, '[') + std::string(100001, ']'), "error: input is not valid JSON: exceeded max depth"},
      {"deep truncated array", std::string(100000, '['), "error: input is not valid JSON: exceeded max depth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readAll(c.input), c.want);
  }
}

TEST(ReadNDJSON, LineLimitIsAPlainFailureInItsPlace) {
  constexpr size_t kLimit = size_t{64} << 20;
  // Gives a record of exactly n bytes: six for the opening {"a":", n - 8 of x, two for the closing
  // quote and brace. n must be at least 8, or the unsigned subtraction wraps around.
  auto line = [](size_t n) { return "{\"a\":\"" + std::string(n - 8, 'x') + "\"}"; };
  // A line of the limit less one byte still fits, with its line feed.
  EXPECT_EQ(readAll(line(kLimit - 1) + "\n{}").size(), kLimit - 1 + 4);
  // Without a line feed in the input the same line is still accepted. The output is one byte
  // longer than the input, for the line feed that readAll adds: (kLimit - 1) + 1.
  EXPECT_EQ(readAll(line(kLimit - 1)).size(), kLimit);
  // One byte more and the line is refused. The good "{}" before it does not show in the result,
  // and the "{}" after it is not reached.
  EXPECT_EQ(readAll("{}\n" + line(kLimit) + "\n{}"), "plain: input line too long: 64 MiB or more without a line feed");
  // A fault before the long line is met first.
  EXPECT_EQ(readAll("{bad}\n" + line(kLimit)),
            "error: line 1 is not valid JSON: invalid character 'b' looking for beginning of object key string");
}

using test_support::TempFile;

// Like readAll, but for a Stream that was already read from a file or descriptor, and without
// telling plain failures apart.
std::string recordsOf(const Stream& s) {
  Result<std::vector<Record>> r = ReadRecords(s);
  if (!r) return "error: " + r.error().msg;
  std::string out;
  for (const Record& rec : *r) out += json::Write(rec) + "\n";
  return out;
}

TEST(ReadNDJSON, FilesPipesAndOffsets) {
  const std::string text = "{\"a\":1}\n{\"a\":2}\n{\"a\":3}";
  TempFile f(text);
  Result<Stream> mapped = readNDJSONFile(f.path());
  // ASSERT rather than EXPECT, since the next line dereferences the result.
  ASSERT_TRUE(mapped.ok());
  EXPECT_EQ(recordsOf(*mapped), "{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n");

  // A file read from where its offset stands.
  const int fd = ::open(f.path().c_str(), O_RDONLY);
  // The first line is seven bytes and a line feed, so offset 8 is the first byte of the second
  // record. Only the last two records may come back.
  ASSERT_EQ(::lseek(fd, 8, SEEK_SET), 8);
  EXPECT_EQ(recordsOf(readNDJSON(fd, "f")), "{\"a\":2}\n{\"a\":3}\n");
  ::close(fd);

  // A pipe is read through the buffer.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The write happens before anything reads the pipe. That cannot block here, as the 23 bytes fit
  // easily into a pipe's buffer.
  ASSERT_EQ(::write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(p[1]);
  // The write end has to be closed by now: the reader goes on until the end of input, and a pipe
  // with an open writer never reports one.
  EXPECT_EQ(recordsOf(readNDJSON(p[0], "stdin")), "{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n");
  ::close(p[0]);
}

TEST(ReadNDJSON, OpenAndReadFailures) {
  Result<Stream> missing = readNDJSONFile("/nonexistent/theirs.ndjson");
  ASSERT_FALSE(missing.ok());
  // A path that cannot be opened counts as wrong usage, unlike the directory below, whose failure
  // is plain.
  EXPECT_EQ(missing.error().kind, Kind::Usage);
  EXPECT_EQ(missing.error().msg,
            "cannot read /nonexistent/theirs.ndjson: open /nonexistent/theirs.ndjson: no such file or directory");

  // A directory opens but cannot be read: a plain failure, reported by the operation.
  Result<Stream> dir = readNDJSONFile("/tmp");
  // Opening succeeds, and the failed read travels inside the Stream until ReadRecords asks for the
  // records.
  ASSERT_TRUE(dir.ok());
  Result<std::vector<Record>> r = ReadRecords(*dir);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().plain);
  EXPECT_EQ(r.error().msg, "read /tmp: is a directory");

  const int tty = ::open("/dev/null", O_RDONLY);
  // /dev/null is a character device as a terminal is, so it takes the same branch without the test
  // needing a real terminal.
  Result<Stream> in = readStdin(tty);
  ::close(tty);
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error().kind, Kind::Usage);
  EXPECT_EQ(in.error().msg, "no input on stdin");
  EXPECT_EQ(in.error().hint, "pipe records in, e.g. `drova discovery run findings --discovery-id \u2026 -o ndjson | drova stat schema`");
}

}  // namespace
}  // namespace drova::stat
