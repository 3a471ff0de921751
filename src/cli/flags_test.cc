/*
 * Tests turning flag text into values and binding flags to variables. Tables of inputs drive the
 * integer and CSV readers directly and compare error texts in full, since users see those
 * messages. The last test builds a FlagSet and goes through Flag::Set, where one call shows in two
 * places, the bound variable and the changed mark. Each test owns its variables and its set, so no
 * state passes from one to the next.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

namespace drova::cli {
namespace {

using Strings = std::vector<std::string>;

// The prefix picks the base: 0x, 0o, 0b, or a bare leading 0 for octal, so 017 is 1*8+7 = 15.
// Underscores may stand between digits or right after a prefix, as in 0x_ff. The last two rows are
// the exact ends of the int64_t range.
TEST(ParseInt, AcceptsGoIntegerLiterals) {
  struct Case {
    std::string_view in;
    int64_t want;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-12", -12},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-0x10", -16},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // -1 is not an expected value in the table, so a parser that reports success without storing
    // anything fails here, even for "0".
    int64_t got = -1;
    EXPECT_EQ(ParseInt(c.in, &got), std::nullopt);
    EXPECT_EQ(got, c.want);
  }
}

// Digits are judged from left to right: 999999999999999999999x is too large before the x is
// reached, so it is a range error and not a syntax error. 08 fails because its leading 0 selects
// octal, which has no digit 8.
TEST(ParseInt, RejectsWithStrconvMessages) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"abc", "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"-", "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {"1.5", "strconv.ParseInt: parsing \"1.5\": invalid syntax"},
      {" 1", "strconv.ParseInt: parsing \" 1\": invalid syntax"},
      {"08", "strconv.ParseInt: parsing \"08\": invalid syntax"},
      {"0x", "strconv.ParseInt: parsing \"0x\": invalid syntax"},
      {"1__0", "strconv.ParseInt: parsing \"1__0\": invalid syntax"},
      {"_1", "strconv.ParseInt: parsing \"_1\": invalid syntax"},
      {"1_", "strconv.ParseInt: parsing \"1_\": invalid syntax"},
      {"9223372036854775808",
       "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809",
       "strconv.ParseInt: parsing \"-9223372036854775809\": value out of range"},
      {"999999999999999999999x",
       "strconv.ParseInt: parsing \"999999999999999999999x\": value out of range"},
      {"a\"b", "strconv.ParseInt: parsing \"a\\\"b\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The 77 must survive the call: a rejected input leaves the output untouched, for range errors
    // as well.
    int64_t got = 77;
    EXPECT_EQ(ParseInt(c.in, &got).value_or("<ok>"), c.want);
    EXPECT_EQ(got, 77);
  }
}

TEST(ParseBool, AcceptsTheGoSpellings) {
  for (std::string_view s : {"1", "t", "T", "TRUE", "true", "True"}) {
    // Starts as the opposite of the expected result, here and in the loop below, so a missing
    // store cannot pass.
    bool v = false;
    EXPECT_EQ(ParseBool(s, &v), std::nullopt) << s;
    EXPECT_TRUE(v) << s;
  }
  for (std::string_view s : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool v = true;
    EXPECT_EQ(ParseBool(s, &v), std::nullopt) << s;
    EXPECT_FALSE(v) << s;
  }
  bool v = false;
  EXPECT_EQ(ParseBool("yes", &v).value_or(""),
            "strconv.ParseBool: parsing \"yes\": invalid syntax");
  EXPECT_EQ(ParseBool("", &v).value_or(""), "strconv.ParseBool: parsing \"\": invalid syntax");
}

// Reading stops after the first record, so "a,b\nc,d" gives only a and b. Blank lines before it
// are skipped and spaces are kept, while a line break inside quotes belongs to the field. Empty
// input succeeds with no fields, but a lone comma means two empty ones.
TEST(CSVRecord, ReadsOneRecord) {
  struct Case {
    std::string_view in;
    Strings want;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {" a , b", {" a ", " b"}},
      {"a,", {"a", ""}},
      {",", {"", ""}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"a,b\nc,d", {"a", "b"}},
      {"\n\na", {"a"}},
      {"a\r\n", {"a"}},
      {"\"x\ny\",z", {"x\ny", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The old content must be replaced, not added to; the empty input proves that the list is
    // cleared too.
    Strings got = {"sentinel"};
    EXPECT_EQ(ReadCSVRecord(c.in, &got), std::nullopt);
    EXPECT_EQ(got, c.want);
  }
}

// Columns count from 1. An unclosed quote is reported one past the end, so "abc with its opening
// quote (4 bytes) gives column 5. When the record began on an earlier line, both lines are named.
// Input made only of a line break holds no record and gives EOF, unlike empty input.
TEST(CSVRecord, ReportsQuoteErrors) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"a\"b", "parse error on line 1, column 2: bare \" in non-quoted-field"},
      {"x,a\"b", "parse error on line 1, column 4: bare \" in non-quoted-field"},
      {"\"a\"b", "parse error on line 1, column 3: extraneous or missing \" in quoted-field"},
      {"\"abc", "parse error on line 1, column 5: extraneous or missing \" in quoted-field"},
      {"\"a\nb",
       "record on line 1; parse error on line 2, column 2: extraneous or missing \" in "
       "quoted-field"},
      {"\n", "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Strings got;
    EXPECT_EQ(ReadCSVRecord(c.in, &got).value_or("<ok>"), c.want);
  }
}

// A comma, a quote or a leading space forces quoting, and inner quotes are doubled. A space inside
// a field does not, and an empty field among others stays bare.
TEST(CSVRecord, WritesWithQuotesWhereNeeded) {
  EXPECT_EQ(WriteCSVRecord({}), "");
  EXPECT_EQ(WriteCSVRecord({"a", "b"}), "a,b");
  EXPECT_EQ(WriteCSVRecord({"a,b", "say \"hi\"", " lead", "", "x y"}),
            "\"a,b\",\"say \"\"hi\"\"\",\" lead\",,x y");
}

TEST(FlagSet, DefinesBindsAndDescribes) {
  FlagSet set;
  // Each variable starts with something other than its flag's default, so the checks below prove
  // that defining a flag writes the variable.
  std::string s = "junk";
  int64_t n = 9;
  bool b = true;
  Strings l = {"junk"};
  Flag* fs = set.String(&s, "server", 0, "http://x", "Server");
  Flag* fn = set.Int(&n, "max-width", 0, 4, "Width");
  Flag* fb = set.Bool(&b, "yes", 'y', false, "Yes");
  Flag* fl = set.StringList(&l, "fields", 'f', {"a", "b,c"}, "Fields");
  // Stops the test here on a null result, because the pointers are dereferenced below.
  ASSERT_TRUE(fs && fn && fb && fl);
  // The variables start at their defaults.
  EXPECT_EQ(s, "http://x");
  EXPECT_EQ(n, 4);
  EXPECT_FALSE(b);
  EXPECT_EQ(l, (Strings{"a", "b,c"}));
  // The default's text is a CSV record in brackets, so the element b,c is quoted and cannot be
  // mistaken for two.
  EXPECT_EQ(fl->def_value, "[a,\"b,c\"]");
  EXPECT_EQ(fn->def_value, "4");
  EXPECT_FALSE(fs->DefaultIsZero());
  EXPECT_TRUE(fb->DefaultIsZero());
  EXPECT_EQ(fs->TypeWord(), "string");
  EXPECT_EQ(fn->TypeWord(), "int");
  EXPECT_EQ(fb->TypeWord(), "");
  EXPECT_EQ(fl->TypeWord(), "strings");

  // A taken name is refused; a taken shorthand is dropped.
  std::string other;
  EXPECT_EQ(set.String(&other, "server", 0, "", "again"), nullptr);
  Flag* dup = set.String(&other, "file", 'f', "", "File");
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->shorthand, 0);
  // The first owner keeps the letter f; the later flag is still defined and reachable by name.
  EXPECT_EQ(set.ShorthandLookup('f'), fl);

  // The first value of a list replaces the default, later ones append.
  EXPECT_FALSE(set.Changed("fields"));
  EXPECT_EQ(fl->Set("x"), std::nullopt);
  // One value can add several elements: y,z splits into two, giving three in all after x.
  EXPECT_EQ(fl->Set("y,z"), std::nullopt);
  EXPECT_EQ(l, (Strings{"x", "y", "z"}));
  EXPECT_TRUE(set.Changed("fields"));
  // A failed conversion changes nothing.
  EXPECT_NE(fn->Set("wide"), std::nullopt);
  EXPECT_EQ(n, 4);
  EXPECT_FALSE(set.Changed("max-width"));

  EXPECT_TRUE(set.SetCompletions("server", {"http://a", "http://b"}));
  EXPECT_EQ(fs->completions.size(), 2u);
  EXPECT_FALSE(set.SetCompletions("nope", {}));
  EXPECT_TRUE(set.MarkHidden("yes"));
  EXPECT_TRUE(fb->hidden);
}

}  // namespace
}  // namespace drova::cli
