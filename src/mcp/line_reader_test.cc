/*
 * Checks line splitting over three kinds of input: strings in memory, a pipe that is written step
 * by step, and an invalid descriptor. The string cases use a tiny buffer and ceiling so that
 * growth and the length limit are reached with short inputs.
 */
#include "mcp/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace drova::mcp {
namespace {

// lines reads everything, or up to the failure, whose text ends the list.
std::vector<std::string> lines(const std::string& input, size_t initial, size_t max) {
  std::istringstream in(input);
  LineReader r(in, initial, max);
  std::vector<std::string> out;
  for (;;) {
    auto next = r.Next();
    if (!next.ok()) {
      out.push_back("error: " + next.error().text());
      return out;
    }
    if (!*next) return out;
    // The text is copied because the view is valid only until the following Next.
    out.emplace_back(**next);
  }
}

TEST(LineReader, SplitsLines) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"nothing", "", {}},
      {"line feeds", "a\nbc\n", {"a", "bc"}},
      {"carriage return belongs to the ending", "a\r\nb\r\n", {"a", "b"}},
      {"lone carriage return stays", "a\rb\n", {"a\rb"}},
      {"last line without line feed", "a\nb", {"a", "b"}},
      {"last line ending in a carriage return", "a\r", {"a"}},
      {"empty lines", "\n\n", {"", ""}},
      {"longer than the first buffer", std::string(20, 'x') + "\ny\n", {std::string(20, 'x'), "y"}},
      {"at the ceiling", std::string(32, 'x') + "\n", {std::string(32, 'x')}},
      {"at the ceiling without line feed", std::string(32, 'x'), {std::string(32, 'x')}},
      {"over the ceiling", "ok\n" + std::string(33, 'x') + "\nnext\n",
       {"ok", "error: read request: line longer than 32 bytes"}},
      {"over the ceiling at the end", std::string(33, 'x'),
       {"error: read request: line longer than 32 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting at 4 bytes, the buffer can double to 32 and then grow to 33, one past the ceiling.
    // That last byte tells a full line of 32 from one that is too long.
    EXPECT_EQ(lines(c.input, 4, 32), c.want);
  }
}

// The reader must hand out a line as soon as its line feed is there: the peer
// waits for the answer before it writes more.
TEST(LineReader, GivesALineWithoutWaitingForMoreInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdInput in(fds[0]);
  LineReader r(in);
  // "tw" is left over in the buffer and must be joined with the "o\n" written later.
  ASSERT_EQ(write(fds[1], "one\ntw", 6), 6);
  auto first = r.Next();
  ASSERT_TRUE(first.ok() && *first);
  EXPECT_EQ(**first, "one");
  ASSERT_EQ(write(fds[1], "o\n", 2), 2);
  auto second = r.Next();
  ASSERT_TRUE(second.ok() && *second);
  EXPECT_EQ(**second, "two");
  // Closing the write end is what lets the last Next see the end instead of waiting.
  close(fds[1]);
  auto end = r.Next();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(*end);
  close(fds[0]);
}

TEST(LineReader, ReadFailureIsReported) {
  // Reading from descriptor -1 fails at once, and the system's text must replace the general
  // "input stream failed".
  FdInput in(-1);
  LineReader r(in);
  auto next = r.Next();
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().text(), "read request: Bad file descriptor");
}

}  // namespace
}  // namespace drova::mcp
