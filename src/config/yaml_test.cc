/*
 * Checks the YAML layer by sending texts and trees through FormatYamlText, EmitYaml and ParseYaml
 * and comparing what comes out. Writing is pinned to the exact output, reading to node types,
 * texts and full error messages with their positions. Two round-trip tests tie both sides
 * together, so a change in what the writer quotes must still agree with how the reader takes it.
 * Other tests feed the parser documents that the writer would not produce, such as anchors, flow
 * collections and broken or oversized input. The tests share no state, so their order does not
 * matter.
 */
#include "config/yaml.h"

#include <gtest/gtest.h>

namespace drova::config {
namespace {

TEST(FormatYamlText, PlainWhereSafeQuotedWhereYamlWouldMisread) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      // plain
      {"acme", "acme"},
      {"http://127.0.0.1:4400", "http://127.0.0.1:4400"},
      {"30s", "30s"},
      {"1m30s", "1m30s"},
      {"a#b", "a#b"},
      {"a:b", "a:b"},
      {"a b", "a b"},
      {"it's", "it's"},
      {"say \"hi\"", "say \"hi\""},
      {"back\\slash", "back\\slash"},
      {"dss_0123abcd", "dss_0123abcd"},
      {"eyJhbGciOiJIUzI1NiJ9.e30.x", "eyJhbGciOiJIUzI1NiJ9.e30.x"},
      {"naïve", "naïve"},
      {"v1.2-beta", "v1.2-beta"},
      // would read as something other than this text
      {"", R"("")"},
      {"yes", R"("yes")"},
      {"No", R"("No")"},
      {"true", R"("true")"},
      {"off", R"("off")"},
      {"null", R"("null")"},
      {"~", R"("~")"},
      {"123", R"("123")"},
      {"0", R"("0")"},
      {"-1", R"("-1")"},
      {"1.5", R"("1.5")"},
      {"1e3", R"("1e3")"},
      {".5", R"(".5")"},
      {"0x1F", R"("0x1F")"},
      {"1_000", R"("1_000")"},
      {"1:30", R"("1:30")"},
      {".inf", R"(".inf")"},
      {"2024-01-02", R"("2024-01-02")"},
      // would not parse or would lose characters
      {"a: b", R"("a: b")"},
      {"x:", R"("x:")"},
      {"#x", R"("#x")"},
      {"a #b", R"("a #b")"},
      {"- x", R"("- x")"},
      {" lead", R"(" lead")"},
      {"trail ", R"("trail ")"},
      {"*x", R"("*x")"},
      {"&x", R"("&x")"},
      {"!x", R"("!x")"},
      {"%x", R"("%x")"},
      {"@x", R"("@x")"},
      {"`x", R"("`x")"},
      {"{x", R"("{x")"},
      {"[x", R"("[x")"},
      {"'x'", R"("'x'")"},
      {"\"x\" \\", R"("\"x\" \\")"},
      {"two\nlines\n", R"("two\nlines\n")"},
      {"tab\there", R"("tab\there")"},
      {"bell\a", R"("bell\x07")"},
      {"del\x7f", R"("del\x7F")"},
      {"nel\u0085", R"("nel\x85")"},
      {"ls\u2028", R"("ls\u2028")"},
      {"\ufeffbom", R"("\uFEFFbom")"},
      // not UTF-8: no escape stands for a raw byte
      {"\xFF\xFEname", "!!binary //5uYW1l"},
      {"caf\xC3", "!!binary Y2Fmww=="},
      {"\xED\xA0\x80", "!!binary 7aCA"},  // an encoded surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(FormatYamlText(c.in), c.want);
  }
}

// Every text must come back unchanged through write and read, as a key and as
// a value.
TEST(Yaml, TextsReadBackUnchanged) {
  // The elements are std::string because some hold a NUL byte: those give their length, since a
  // bare literal would end at the NUL. The last three all pass the writer's limit of 1000 for a
  // short key, but by different routes: 1500 plain characters, 1023 bytes that grow to 1364 in
  // base64, and 700 line breaks that double to 1400 when escaped.
  const std::string texts[] = {
      "", "yes", "no", "No", "true", "null", "~", "123", "1.5", "0x1F", "1e3", ".inf", "-",
      "- a", "a: b", "#x", "- x", "-x", "?x", ":x", ",x", "|x", ">x", " lead", "  lead",
      "trail ", "  ", "*x", "&x", "!x", "%x", "@x", "`x", "{x", "[x", "'x", "\"x", "x:", "a #b",
      "a\nb", "\nlead\n\n", "tab\tin", "\r\n", std::string("nul\0x", 5), "\x01\x1f\x7f",
      "\x7F", "nel\u0085", "\u2028\u2029", "\ufeffbom", "\xEF\xBB\xBF", "naïve 日本",
      "caf\xC3\xA9", "...", "---", "<<", "=", "quote\"s", "back\\slash\\",
      "http://h:1/p?q=1#f", "dss_abc", "eyJx", "!!binary aGk=",
      // Not UTF-8. A text that begins with FF FE once made the reader take
      // the whole file for UTF-16.
      "\xFF\xFEname", "\xFE\xFF", "\xC3", "caf\xC3", "\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      std::string("\xFF\0", 2),
      // Longer than YAML allows before the ":" of a key.
      std::string(1500, 'k'), std::string(1023, '\xFF'), std::string(700, '\n'),
  };
  YamlNode values = YamlNode::Mapping();
  YamlNode keys = YamlNode::Mapping();
  for (size_t i = 0; i < std::size(texts); ++i) {
    // The index goes into the other half of each entry, so an entry that is lost, moved or paired
    // with the wrong partner shows up in the comparison below.
    values.Add("k" + std::to_string(i), YamlNode::Str(texts[i]));
    keys.Add(texts[i], YamlNode::Str("v" + std::to_string(i)));
  }
  YamlNode root = YamlNode::Mapping();
  root.Add("values", std::move(values));
  root.Add("keys", std::move(keys));
  const std::string doc = EmitYaml(root);
  auto back = ParseYaml(doc);
  ASSERT_TRUE(back.ok()) << back.error().text() << "\n" << doc;
  const YamlNode* v = back->Find("values");
  const YamlNode* k = back->Find("keys");
  ASSERT_TRUE(v && k);
  ASSERT_EQ(v->entries.size(), std::size(texts));
  ASSERT_EQ(k->entries.size(), std::size(texts));
  for (size_t i = 0; i < std::size(texts); ++i) {
    // The trace shows the written form, in which control characters are escaped, and cuts it
    // because some texts run to over a thousand characters.
    SCOPED_TRACE(FormatYamlText(texts[i]).substr(0, 80));
    // The type needs its own check: an empty text written without quotes would come back as Null,
    // whose text is also empty, and the comparison of texts alone would pass.
    EXPECT_EQ(v->entries[i].value.type, YamlNode::Type::Text);
    EXPECT_EQ(v->entries[i].value.text, texts[i]);
    EXPECT_EQ(k->entries[i].key, texts[i]);
    EXPECT_EQ(k->entries[i].value.text, "v" + std::to_string(i));
  }
}

// The same property over every text of up to three pieces drawn from the
// characters that matter to YAML, alone or at the start, middle or end.
TEST(Yaml, EveryShortTextReadsBackUnchanged) {
  const std::string_view pieces[] = {
      "a", "0", " ", "\t", "\n", "\r", ":", "#", "-", "?", "'", "\"", "\\", "!", "&", "*", "[",
      "{", ",", "%", "@", "|", ">", "~", ".", "\xC3\xA9", "\xE2\x80\xA8", "\xEF\xBB\xBF",
      "\xC2\x85", "\xFF", "\xC3", "\x7F", std::string_view("\0", 1),
  };
  // Each round appends every piece to the texts of the round before. With 33 pieces that makes 1 +
  // 33 + 1089 + 35937 = 37060 texts.
  std::vector<std::string> texts = {""};
  for (size_t from = 0, n = 0; n < 3; ++n) {
    // The end is fixed before the inner loops run, because they append to the same vector; testing
    // against the growing size would never finish.
    const size_t to = texts.size();
    for (size_t i = from; i < to; ++i) {
      for (std::string_view p : pieces) texts.push_back(texts[i] + std::string(p));
    }
    from = to;
  }
  int failures = 0;
  for (const std::string& t : texts) {
    YamlNode root = YamlNode::Mapping();
    root.Add(t, YamlNode::Str(t));
    const std::string doc = EmitYaml(root);
    auto back = ParseYaml(doc);
    // The order of the conditions matters: back holds a tree only if parsing succeeded, and
    // entries[0] exists only once the size is known to be 1.
    const bool same = back.ok() && back->entries.size() == 1 && back->entries[0].key == t &&
                      back->entries[0].value.type == YamlNode::Type::Text &&
                      back->entries[0].value.text == t;
    // The count goes up for each failure, but only the first ten are printed, so one broken rule
    // does not flood the log with thousands of documents.
    if (!same && ++failures <= 10) {
      ADD_FAILURE() << "written as " << doc << (back.ok() ? "" : back.error().text());
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(Yaml, WritesOverlongKeysInTheExplicitForm) {
  // 1001 is the shortest length that takes the explicit form, as the writer compares with "greater
  // than 1000". The value of the same length stays on its line, because the limit applies to keys
  // only.
  const std::string key(1001, 'k');
  YamlNode root = YamlNode::Mapping();
  root.Add(key, YamlNode::Mapping()).Add("server", YamlNode::Str("x"));
  root.Add("k", YamlNode::Str(std::string(1001, 'v')));
  EXPECT_EQ(EmitYaml(root), "? " + key + "\n:\n    server: x\nk: " + std::string(1001, 'v') + "\n");
}

TEST(Yaml, EmitsFourBlankIndentAndEmptyMaps) {
  YamlNode root = YamlNode::Mapping();
  root.Add("top", YamlNode::Str("x"));
  // Add returns a reference to the value now inside the tree, so what is added through it lands in
  // root.
  YamlNode& a = root.Add("a", YamlNode::Mapping());
  a.Add("b", YamlNode::Mapping()).Add("c", YamlNode::Str(""));
  // An empty mapping has to be written as {}: a key with nothing after its colon would read back
  // as Null.
  a.Add("empty", YamlNode::Mapping());
  EXPECT_EQ(EmitYaml(root),
            "top: x\n"
            "a:\n"
            "    b:\n"
            "        c: \"\"\n"
            "    empty: {}\n");
  EXPECT_EQ(EmitYaml(YamlNode::Mapping()), "{}\n");
}

TEST(Yaml, ParseKeepsScalarsAsWrittenAndReportsPositions) {
  // Both lines for "a" stay in the tree as separate entries; it is Find that picks the later one.
  // The items of the list are parsed but not kept, so only its type can be tested.
  auto doc = ParseYaml("a: yes\nb: 007\nc:\nd: [1, 2]\ne: {f: ~}\na: again\n");
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  EXPECT_EQ(doc->Find("a")->text, "again");  // the last of repeated keys
  EXPECT_EQ(doc->Find("b")->text, "007");
  EXPECT_EQ(doc->Find("c")->type, YamlNode::Type::Null);
  EXPECT_EQ(doc->Find("d")->type, YamlNode::Type::List);
  EXPECT_EQ(doc->Find("e")->Find("f")->type, YamlNode::Type::Null);
  EXPECT_EQ(doc->Find("missing"), nullptr);

  // The line in the message comes from the node itself, which the reader stamps with the 1-based
  // line where the value starts.
  auto bad = AsText(*doc->Find("e"), "e");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "line 5: e: expected a text, found a mapping");
  auto list = AsMap(*doc->Find("d"), "d");
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().text(), "line 4: d: expected a mapping, found a list");
  // A key without a value counts as empty for either accessor: an empty text or an empty mapping,
  // not an error.
  EXPECT_EQ(AsText(*doc->Find("c"), "c").value(), "");
  EXPECT_TRUE(AsMap(*doc->Find("c"), "c").value()->empty());

  auto err = ParseYaml("a: b: c\n");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().text(), "line 1, column 5: mapping values are not allowed in this context");

  // Without any content libyaml reports no document at all, so the result is the reader's
  // untouched root node.
  EXPECT_EQ(ParseYaml("").value().type, YamlNode::Type::Null);
  EXPECT_EQ(ParseYaml("# nothing\n").value().type, YamlNode::Type::Null);
}

// What libyaml alone would read in a way the writer of the file did not mean,
// or that the next save could not write back as it was.
TEST(ParseYaml, RefusesWhatCouldBeMisread) {
  struct Case {
    std::string_view name;
    std::string in, want;
  };
  const Case cases[] = {
      // A missing closing quote must not turn the following lines into text,
      // whether or not a quote further down would end it.
      {"unterminated quote up to a later quote",
       "a:\n    b: \"x\n    c: y\"\n", "line 3, column 5: not indented enough to continue the "
       "quoted text at line 2, column 8 (missing closing quote?)"},
      {"single quotes alike", "a:\n    b: 'x\nc: y'\n",
       "line 3, column 1: not indented enough to continue the quoted text at line 2, column 8 "
       "(missing closing quote?)"},
      {"continued at the key's own column", "a: \"x\nb\"\n",
       "line 2, column 1: not indented enough to continue the quoted text at line 1, column 4 "
       "(missing closing quote?)"},
      {"a tab is no indentation", "a:\n    b: \"x\n\ty\"\n",
       "line 3, column 1: not indented enough to continue the quoted text at line 2, column 8 "
       "(missing closing quote?)"},
      {"unclosed flow sequence", "a:\n    b: [x,\n    c, y]\n",
       "line 3, column 5: not indented enough to continue the flow sequence at line 2, column 8 "
       "(missing \"]\"?)"},
      {"unclosed flow mapping", "a: {x: 1,\nb: 2}\n",
       "line 2, column 1: not indented enough to continue the flow mapping at line 1, column 4 "
       "(missing \"}\"?)"},
      {"unterminated quote to the end", "a:\n    b: \"x\n    c: y\n",
       "line 4, column 1: found unexpected end of stream while scanning a quoted scalar at line 2, "
       "column 8"},
      // UTF-8 only: a UTF-16 byte-order mark is not one.
      {"UTF-16 little endian", std::string("\xFF\xFE" "a\0:\0 \0b\0", 10),
       "line 1, column 1: invalid leading UTF-8 octet"},
      {"UTF-16 big endian", std::string("\xFE\xFF\0a\0:\0 \0b", 10),
       "line 1, column 1: invalid leading UTF-8 octet"},
      {"invalid UTF-8 further on", "a: b\nc: \xC3(\n",
       "line 2, column 5: invalid trailing UTF-8 octet"},
      {"raw control character", "a: b\x7F\n",
       "line 1, column 5: control characters are not allowed"},
      {"second document", "a: b\n---\nc: d\n", "line 2, column 1: more than one document"},
      {"empty second document", "a: b\n...\n---\n", "line 3, column 1: more than one document"},
      {"unknown alias", "a: *x\n", "line 1, column 4: unknown alias *x"},
      {"bad base64", "a: !!binary a=b=\n", "line 1, column 4: binary text is not valid base64"},
      {"nesting too deep", std::string(1001, '[') + std::string(1001, ']'),
       "line 1, column 1001: nesting too deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseYaml(c.in);
    // A document that is wrongly accepted compares as "no error", so the failure is readable and
    // error() is not called on a good result.
    EXPECT_EQ(r.ok() ? "no error" : r.error().text(), c.want);
  }
}

TEST(ParseYaml, ReadsWhatIsWrittenOneWayOnly) {
  // Continuation lines indented past the key, blank lines among them.
  auto doc = ParseYaml("a:\n    b: \"x\n\n      y\"\n    c: [1,\n      2]\n");
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  // YAML folds the lines of a quoted text: the indentation goes, and the one blank line becomes
  // one line break.
  EXPECT_EQ(doc->Find("a")->Find("b")->text, "x\ny");
  EXPECT_EQ(doc->Find("a")->Find("c")->type, YamlNode::Type::List);

  // A UTF-8 byte-order mark is no part of the first key.
  doc = ParseYaml("\xEF\xBB\xBF" "a: b\n");
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  EXPECT_EQ(doc->Find("a")->text, "b");

  // Tags leave the text as written; only binary decodes, also as a key.
  doc = ParseYaml(
      "a: !!int 05\nb: !!str ~\nc: !x 'y'\nd: !!binary |\n  aG\n  k=\n!!binary aGk=: k\n");
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  EXPECT_EQ(doc->Find("a")->text, "05");
  // The tag makes the difference: the same ~ without !!str would be Null.
  EXPECT_EQ(doc->Find("b")->type, YamlNode::Type::Text);
  EXPECT_EQ(doc->Find("b")->text, "~");
  EXPECT_EQ(doc->Find("c")->text, "y");
  // The block text reaches the decoder as "aG", a line break and "k=", so base64 may be split over
  // lines.
  EXPECT_EQ(doc->Find("d")->text, "hi");
  EXPECT_EQ(doc->Find("hi")->text, "k");

  // Aliases are expanded; a null key is the empty text.
  doc = ParseYaml("p: &d {server: s}\nq: *d\n~: &t v\n*t : w\n");
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  // The alias puts a copy of the anchored mapping under q. Scalars can be anchored too, and *t
  // then serves as a key with the text "v".
  EXPECT_EQ(doc->Find("q")->Find("server")->text, "s");
  EXPECT_EQ(doc->Find("")->text, "v");
  EXPECT_EQ(doc->Find("v")->text, "w");

  // An explicit document start and end are one document.
  doc = ParseYaml("---\na: b\n...\n");
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  EXPECT_EQ(doc->Find("a")->text, "b");
}

// Hostile input gives an error or a value, never a crash or a runaway tree.
TEST(Yaml, HostileInputIsContained) {
  std::string deep(5000, '[');
  std::string laughs = "a0: &a0 {k: v}\n";
  // Each level refers ten times to the one before, so the last would expand to over 400 billion
  // nodes. The reader charges an alias with the full size of its target, and an anchored
  // collection a second time for the kept copy. Sizes run 3, 41, 421, 4221, 42221; after a4 the
  // count is 93820, and the first alias in a5 takes it past 100000.
  for (int i = 1; i < 12; ++i) {
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {";
    for (int j = 0; j < 10; ++j) {
      laughs += (j ? ", " : "") + std::string("x") + std::to_string(j) + ": *a" +
                std::to_string(i - 1);
    }
    laughs += "}\n";
  }
  // In "&a [*a]" the alias stands inside its own anchor. An anchor is recorded only when its
  // collection closes, so the name is still unknown there and no endless tree can arise.
  const std::string inputs[] = {
      "\t", "a: [", "{{{{", "&a [*a]", "*undefined", deep, "a: !!binary x", "\xff\xfe\x00",
      std::string("a: \"\0\"", 6), "? [a]\n: b\n", "a: |\n  x\n b", "%YAML 9.9\n---\na: b",
  };
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in.substr(0, 20));
    auto r = ParseYaml(in);
    // Either outcome passes here; what counts is that the call returns and that an error says
    // something.
    if (!r.ok()) {
      EXPECT_FALSE(r.error().text().empty());
    }
  }
  auto r = ParseYaml(laughs);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "document has too many nodes");

  // The position is where the mapping used as a key begins, although it is refused only once it
  // has closed.
  auto key = ParseYaml("? {a: b}\n: c\n");
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().text(), "line 1, column 3: mapping key is not a text");
}

}  // namespace
}  // namespace drova::config
