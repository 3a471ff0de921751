#include "json/record.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/scan.h"
#include "json/value.h"

namespace drova::json {
namespace {

// The text as RecordReader wants it: followed by padding that must not count.
struct Padded {
  // The padding is digits so that reading too far changes the result: a number at the end would
  // grow, and a literal would be followed by garbage. The size is taken from the text alone.
  explicit Padded(std::string_view text) : bytes(std::string(text) + std::string(kRecordPadding, '9')), size(text.size()) {}
  // Cuts a view, not a string, so the padding still follows the text in memory. The view is valid
  // only as long as this object.
  std::string_view text() const { return std::string_view(bytes).substr(0, size); }
  std::string bytes;
  size_t size;
};

// Recurses once per level of nesting, which the parser's depth limit bounds.
Value toValue(RecordView v) {
  switch (v.kind()) {
    case Type::Null: return Value();
    case Type::Bool: return v.boolean();
    case Type::Number: return v.number();
    case Type::String: return std::string(v.string());
    case Type::Array: {
      Array a;
      v.forEachElement([&](RecordView c) { a.push_back(toValue(c)); });
      return a;
    }
    case Type::Object: {
      Object o;
      // forEachMember passes on duplicates in text order, so overwriting leaves the last one, as
      // Parse does.
      v.forEachMember([&](std::string_view k, RecordView c) { o.insert_or_assign(std::string(k), toValue(c)); });
      return o;
    }
  }
  return Value();
}

// Every record reads as the general reader reads it, in place where the fast
// parser can be trusted and as a tree where it cannot.
TEST(RecordReader, AgreesWithParse) {
  using O = RecordReader::Outcome;
  struct Case {
    std::string_view text;
    O want;
  };
  // An integer 0 on the tape only makes a record suspect; its text then decides. "2024-02-14" has
  // a "-0" followed by a digit and -0.0 has one followed by a point, so both records stay on the
  // tape, while {"z":-0} goes to the tree. The big integer, the lone surrogate and the bad byte
  // are refused by the fast parser itself.
  const Case cases[] = {
      {R"({"a":1,"b":[true,false,null,"x"],"c":{"d":{}},"e":[]})", O::Tape},
      {R"({"n":[0,-1,1.5,-2.5e-3,18446744073709551615,-9223372036854775808,1e300]})", O::Tape},
      {R"({"s":"tab\t \u00e9 \ud83d\ude00 \"q\" \\","":""})", O::Tape},
      {R"({"dup":1,"dup":{"x":1,"x":2}})", O::Tape},
      {R"(null)", O::Tape},
      {R"([1,{"a":[[],[[]]]}])", O::Tape},
      {R"({"z":0,"when":"2024-02-14"})", O::Tape},  // a 0 and a dash, but no -0
      {R"({"z":-0})", O::Tree},
      {R"({"z":[0,-0.0]})", O::Tape},  // a -0 written as a fraction keeps its sign
      {R"({"big":123456789012345678901234567890})", O::Tree},
      {R"({"lone":"\ud800"})", O::Tree},
      {"{\"bad\":\"\xff\"}", O::Tree},
      {R"({"a":})", O::Failed},
      {R"({"a":1} x)", O::Failed},
      {"", O::Failed},
  };
  // One reader serves all cases, so state left over from an earlier record would show in a later
  // one.
  RecordReader reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Padded p(c.text);
    const O got = reader.read(p.text());
    ASSERT_EQ(got, c.want);
    Result<Value> want = Parse(c.text);
    if (got == O::Failed) {
      ASSERT_FALSE(want.ok());
      EXPECT_EQ(reader.error(), want.error().msg);
      // After a failure neither view() nor tree() belongs to this record.
      continue;
    }
    ASSERT_TRUE(want.ok());
    const Value read = got == O::Tape ? toValue(reader.view()) : reader.tree();
    EXPECT_EQ(Write(read), Write(*want));
  }
}

// A -0 is sent to the general reader wherever its integer 0 falls on the
// tape: the tape is looked through several words at a time, and a record's
// words need not fill the last step.
TEST(RecordReader, FindsANegativeZeroAtAnyPlace) {
  RecordReader reader;
  for (std::string_view text : {"-0", "[-0]", "[-0,1]"}) {  // shorter than a step
    const Padded p(text);
    EXPECT_EQ(reader.read(p.text()), RecordReader::Outcome::Tree) << text;
  }
  for (int n = 1; n <= 12; ++n) {
    for (int at = 0; at < n; ++at) {
      std::string text = "{\"a\":[";
      for (int i = 0; i < n; ++i) {
        if (i > 0) text += ",";
        text += i == at ? "-0" : (i % 3 == 0 ? "\"s\"" : "1");  // strings take one word, numbers two
      }
      text += "]}";
      SCOPED_TRACE(text);
      const Padded p(text);
      ASSERT_EQ(reader.read(p.text()), RecordReader::Outcome::Tree);
      EXPECT_NE(Write(reader.tree()).find("-0"), std::string::npos);
    }
  }
}

// The lines of a block read as each reads on its own: a record its line
// holds exactly is taken from the block's parse; anything else, and every
// line after the block's first fault, is read on its own.
TEST(RecordReader, ReadsABlockOfLinesAsEachOnItsOwn) {
  using O = RecordReader::Outcome;
  struct Line {
    std::string_view text;
    O want;
    bool from_block;
  };
  const Line lines[] = {
      {R"({"a":1})", O::Tape, true},
      {"  {\"b\":[1,{\"c\":\"x\\ny\"}]} \t\r", O::Tape, true},
      {"", O::Failed, false},  // a blank line is the caller's to skip
      {"null", O::Tape, false},
      {R"({"z":-0})", O::Tree, false},
      {R"({"c":"x"} {"d":1})", O::Failed, false},  // two records on a line
      {R"({"e":2})", O::Tape, true},
      {R"({"f":)", O::Failed, false},  // a record over two lines
      {R"(1})", O::Failed, false},
      {R"({"h":{}})", O::Tape, true},
      {R"({"g":[]}x)", O::Failed, false},  // the block's first fault: the rest read alone
      {R"({"big":1})", O::Tape, false},
      {R"({"big":123456789012345678901234567890})", O::Tree, false},
      {R"({"i":3})", O::Tape, false},
  };
  auto trim = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
    return t;
  };
  std::string text;
  for (const Line& l : lines) text.append(l.text).push_back('\n');
  const Padded block(text);
  RecordReader reader;
  RecordReader alone;
  for (int round = 0; round < 2; ++round) {  // a block again after the last one failed
    reader.beginBlock(block.text());
    size_t at = 0;
    for (const Line& l : lines) {
      SCOPED_TRACE(l.text);
      const std::string_view t = trim(block.text().substr(at, l.text.size()));
      at += l.text.size() + 1;
      const Padded own(t);
      const O want = alone.read(own.text());
      ASSERT_EQ(want, l.want);
      ASSERT_EQ(reader.read(t), want);
      EXPECT_EQ(reader.fromBlock(), l.from_block);
      if (want == O::Failed) {
        EXPECT_EQ(reader.error(), alone.error());
      } else {
        const Value got = want == O::Tape ? toValue(reader.view()) : reader.tree();
        EXPECT_EQ(Write(got), Write(want == O::Tape ? toValue(alone.view()) : alone.tree()));
      }
    }
  }
  reader.endBlock();
  const Padded again(R"({"a":1})");
  ASSERT_EQ(reader.read(again.text()), O::Tape);
  EXPECT_FALSE(reader.fromBlock());
}

TEST(RecordView, FindsMembersAndElements) {
  RecordReader reader;
  const Padded p(R"({"a":[10,{"k":1},"s"],"b":{},"a":[1,2.5,[3]],"c":[]})");
  ASSERT_EQ(reader.read(p.text()), RecordReader::Outcome::Tape);
  const RecordView root = reader.view();
  RecordView a;
  ASSERT_TRUE(root.member("a", a));  // the last of duplicates
  RecordView e;
  // Reaching an element means stepping over those before it: in [1,2.5,[3]] each number takes two
  // words, so the inner array starts five words after the opening one.
  ASSERT_TRUE(a.element(1, e));
  EXPECT_EQ(e.number(), 2.5);
  int64_t i = 0;
  // The text wrote a fraction, so the tape holds a double and integer() refuses it.
  EXPECT_FALSE(e.integer(i));
  ASSERT_TRUE(a.element(2, e));
  EXPECT_EQ(e.kind(), Type::Array);
  ASSERT_TRUE(a.element(0, e));
  ASSERT_TRUE(e.integer(i));
  EXPECT_EQ(i, 1);
  EXPECT_FALSE(a.element(3, e));
  RecordView b;
  ASSERT_TRUE(root.member("b", b));
  EXPECT_TRUE(b.emptyContainer());
  RecordView c;
  ASSERT_TRUE(root.member("c", c));
  EXPECT_TRUE(c.emptyContainer());
  EXPECT_FALSE(a.emptyContainer());
  RecordView missing;
  EXPECT_FALSE(root.member("d", missing));
  // An empty name matches only an empty key, and this record has none.
  EXPECT_FALSE(root.member("", missing));
}

// An integer above the signed range reads as a number, not as an integer.
TEST(RecordView, IntegersBeyondTheSignedRange) {
  RecordReader reader;
  const Padded p(R"([9223372036854775807,9223372036854775808])");
  ASSERT_EQ(reader.read(p.text()), RecordReader::Outcome::Tape);
  RecordView e;
  int64_t i = 0;
  ASSERT_TRUE(reader.view().element(0, e));
  ASSERT_TRUE(e.integer(i));
  EXPECT_EQ(i, INT64_MAX);
  ASSERT_TRUE(reader.view().element(1, e));
  // 9223372036854775808 is one more than INT64_MAX, so it is held as unsigned and integer()
  // refuses it.
  EXPECT_FALSE(e.integer(i));
  // The value is 2^63, which a double holds exactly, so comparing for equality is sound.
  EXPECT_EQ(e.number(), 9223372036854775808.0);
}

TEST(NegativeZero, FoundAnywhereInTheText) {
  // Puts the pair at index 30, beyond the first block of 16. With SSE2, pad + "-0}" has 33 bytes,
  // just enough for a second block, while pad + "-0" has 32 and leaves the pair to the plain loop.
  const std::string pad(30, 'x');
  struct Case {
    std::string text;
    bool want;
  };
  // The last case needs the search to go on after a rejected pair: the "-0" of the identifier is
  // followed by another 0, and only the later one, before a comma, counts.
  const Case cases[] = {
      {"-0", true},           {"[-0]", true},         {"-0.5", false},        {"-0e1", false},
      {"-01", false},         {"2024-02-14", false},  {pad + "-0}", true},     {pad + "-0", true},
      {pad + "-05" + pad, false}, {pad + "-0" + pad, true},
      {"FND-0000001," + pad + ",-0,", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string padded = c.text + std::string(kRecordPadding, '9');  // what follows the text must not count
    EXPECT_EQ(detail::MayHoldNegativeZero(std::string_view(padded).substr(0, c.text.size())), c.want);
  }
}

}  // namespace
}  // namespace drova::json
